// Opening a title of a source by its number: a DVD folder (the title set that
// holds the title, by the disc's title table), an IFO file, or an MPEG/VOB
// stream file of one title. The checks of the title, audio track and subtitle
// chosen, with the texts that refuse one the source does not have, naming
// what it has: what every program that reads a title and the application's
// jobs say alike.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/settings.h"
#include "engine/disc/title.h"

// Every file of a DVD folder: the IFO, BUP and VOB files beside the title
// set's IFO, and the IFO itself.
std::vector<std::string> DvdFolderFiles(const std::string& ifoPath);

// A source opened on the engine: the settings it was opened with, its files in
// reading order, every file of the source (which an output must never replace:
// for a DVD every IFO, BUP and VOB of its folder) and a copy of the chosen title.
struct EngineSource {
    InputSettings settings;
    std::vector<std::string> files;
    std::vector<std::string> source_files;
    TitleInfo title;
};

// The checks of --title and --audio that every program makes before it
// converts. Titles go by their numbers (TitleNumberOf): on a disc, as its
// title table (VIDEO_TS.IFO) and lsdvd number them; else from 1.
// "" when the table of SOURCE has title `number` and, for an `audio` of 0 or
// more (an --audio given), that title has an audio track of that stream
// number; else why not, naming what the source has: "no title 5 in SOURCE:
// it has 2 titles, numbered 1 to 2", "title 1 has no audio track 2: its audio
// tracks are 0 English AC3 2ch (0x80), 1 English AC3 2ch (0x81)".
std::string SourceChoiceError(const TitleTable& table, int number, int audio, const std::string& source);

// The file to open for title `number` of SOURCE: for a DVD folder the IFO of
// the title set that holds the title, by the disc's title table (without
// VIDEO_TS.IFO, its first title set); any other SOURCE is itself. "" with
// *error set when the folder has no title set, or no title of that number.
std::string SourceFileOfTitle(const std::string& source, int number, std::string* error);

// Whether `path` names a title set's information file (.IFO or .BUP).
bool IsTitleSetFile(const std::string& path);

// Why SOURCE cannot be opened for reading, in the system's words ("cannot
// open nosuch.mpg: No such file or directory"), or cannot be a title's source
// because it can be read only once (a FIFO or socket, refused before it is
// opened); "" when it can. It never waits.
std::string SourceOpenProblem(const std::string& source);

// Opens title `number` of `path` on the engine (SourceFileOfTitle): an IFO
// is read as a title set, anything else is scanned as one MPEG/VOB stream
// file (a program stream or a video elementary stream) of one title, number
// 1. A title the source does not have is refused (SourceChoiceError).
// `settings` holds the options (audio stream number and coding, output
// kind, the Subtitle choice...): the track of that number in the coding's
// family is converted, or the first of that number, with the chosen subtitle
// only (SubtitleStreamOf; the SubpictureStream given is not used). Its coding, the file list, title and frame rate
// are filled here: the output frame rate is the stream's own when it is one of
// the output rates (EngineOutputFrameRate). With `audioChosen` (the user named the track) a title
// without a track of the settings' AudioStream is refused (SourceChoiceError).
// Returns false with the reason in *error when the source does not open
// (where the engine showed its own reason as a box, *error says it in
// general words: a program says the box's reason and not both).
bool OpenEngineSource(const std::string& path, int number, const InputSettings& settings, EngineSource* out,
                      std::string* error, bool audioChosen = false);

// The subpicture stream of a Subtitle choice of the settings: 0 is "None" (-1, no
// subtitle burnt in), n the title's subpicture n - 1; -1 for a choice the
// title does not have.
int8_t SubtitleStreamOf(const TitleInfo& title, int subtitle);

// Why the Subtitle choice of an opened source names no subpicture stream of
// its title ("" when it names one, or none was chosen): the reason a program
// given `--subtitle N` (the title's subpictures counted from 0, as dvd_titles
// lists them) refuses N.
std::string SubtitleChoiceProblem(const EngineSource& source);
