// The message that says what the input lost.
#include "engine/input/input_damage.h"

#include <cstdio>

#include "engine/disc/title.h"

namespace {

// The word for one, or for any other count.
const char* Plural(int64_t count, const char* one, const char* more) { return count == 1 ? one : more; }

}  // namespace

// Builds the report by testing each count of the damage in a fixed order and adding one sentence
// for each count that is set. The result is "" only when none of the tested fields shows a loss.
// For example, BadCells 2 and SkippedSectors 40 give two sentences joined by one space.
std::string InputDamageText(const InputDamage& d)
{
    std::string text;
    // Each sentence is formatted here in turn; snprintf stops a longer one at 319 characters
    // rather than writing past the array.
    char line[320];
    // Each sentence after the first follows a space.
    const auto add = [&text](const char* sentence) {
        if (!text.empty())
            text += ' ';
        text += sentence;
    };
    if (d.BadCells > 0) {
        // FirstBadCell counts from 0 but is shown counting from 1, so index 3 reads "cell 4".
        // Several bad cells name their count and only the first cell's fault.
        if (d.BadCells == 1)
            std::snprintf(line, sizeof line,
                          "Cell %d of the title cannot be read (%s): its pictures and sound are missing from the "
                          "output.",
                          d.FirstBadCell + 1, CellFaultText(d.FirstBadCellFault));
        else
            std::snprintf(line, sizeof line,
                          "%d cells of the title cannot be read (the first, cell %d: %s): their pictures and sound "
                          "are missing from the output.",
                          d.BadCells, d.FirstBadCell + 1, CellFaultText(d.FirstBadCellFault));
        add(line);
    }
    // EarlyEndSector is -1 when the title was read to its end, so sector 0 is a real early end and
    // is still reported.
    if (d.EarlyEndSector >= 0) {
        // The picture the end cut is not the last one handed out when it is a
        // B picture (the reference picture decoded before it follows).
        std::snprintf(line, sizeof line,
                      d.CutPictures > 0 ? "The input ended early at sector %lld: the output holds only what was read "
                                          "before it, and the picture it ended inside is incomplete."
                                        : "The input ended early at sector %lld: the output holds only what was read "
                                          "before it.",
                      static_cast<long long>(d.EarlyEndSector));
        add(line);
    }
    if (d.SkippedSectors > 0) {
        // SkippedSectors totals every run and DamagedRuns is not shown, so runs of 10 and 30
        // sectors read as "40 damaged sectors", with the first run's start.
        std::snprintf(line, sizeof line,
                      "%lld damaged sectors of the input were skipped (the first at sector %lld): the pictures "
                      "and sound in them are missing from the output.",
                      static_cast<long long>(d.SkippedSectors), static_cast<long long>(d.FirstSkippedSector));
        add(line);
    }
    if (d.DroppedAudioFrames > 0) {
        // The 64-bit counts are cast to long long to match %lld wherever int64_t is a different
        // type.
        std::snprintf(line, sizeof line,
                      "%lld audio frames of the input could not be decoded: their sound is silent in the output.",
                      static_cast<long long>(d.DroppedAudioFrames));
        add(line);
    }
    if (d.VideoDamage > 0) {
        std::snprintf(line, sizeof line,
                      "The video of the input is damaged in %d places: pictures there are missing from the output "
                      "or decoded from earlier header values.",
                      static_cast<int>(d.VideoDamage));
        add(line);
    }
    if (d.MissingPictures > 0) {
        // Plural takes the singular words only for a count of exactly 1. So 1 gives "1 picture ...
        // is lost ... it is missing", and 3 gives "3 pictures ... are lost ... they are missing".
        std::snprintf(line, sizeof line,
                      "%d %s of the video of the input %s lost (a damaged header, or data gone): %s missing from "
                      "the output.",
                      static_cast<int>(d.MissingPictures), Plural(d.MissingPictures, "picture", "pictures"),
                      Plural(d.MissingPictures, "is", "are"), Plural(d.MissingPictures, "it is", "they are"));
        add(line);
    }
    // Only the row count opens this sentence: pictures counted without any rows add nothing.
    if (d.ConcealedRows > 0) {
        std::snprintf(line, sizeof line,
                      "%d %s of macroblocks in %d %s of the input could not be decoded (a slice damaged or "
                      "missing): the output shows the picture before in their place.",
                      static_cast<int>(d.ConcealedRows), Plural(d.ConcealedRows, "row", "rows"),
                      static_cast<int>(d.ConcealedPictures), Plural(d.ConcealedPictures, "picture", "pictures"));
        add(line);
    }
    if (d.LostAudioFrames > 0) {
        std::snprintf(line, sizeof line,
                      "%lld audio %s of the input %s a damaged header: what %s held is missing from the output.",
                      static_cast<long long>(d.LostAudioFrames), Plural(d.LostAudioFrames, "frame", "frames"),
                      Plural(d.LostAudioFrames, "has", "have"), Plural(d.LostAudioFrames, "it", "they"));
        add(line);
    }
    if (d.DamagedAudioPackets > 0) {
        std::snprintf(line, sizeof line,
                      "%lld audio %s of the input cannot be read whole (a damaged header or length, or a reserved "
                      "sample size): %s sound is missing or wrong in the output.",
                      static_cast<long long>(d.DamagedAudioPackets), Plural(d.DamagedAudioPackets, "packet", "packets"),
                      Plural(d.DamagedAudioPackets, "its", "their"));
        add(line);
    }
    // An early end says already that a picture is not whole.
    if (d.CutPictures > 0 && d.EarlyEndSector < 0)
        add("The input ends inside a picture: the last picture is incomplete in the output.");
    // The sentences follow this fixed order, not the order in which the damage was met.
    return text;
}
