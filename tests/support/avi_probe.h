// Reading AVI and WAV files back with the public tools: ffprobe for the
// streams and their codes, ffmpeg for decoding every picture and sample
// (standard error kept, so a test can require that the decoder said nothing).
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool_capture.h"

// One stream as ffprobe lists it: its fields by name (codec_type, codec_name,
// codec_tag_string, width, height, sample_rate, channels, nb_read_frames ...).
using ProbedStream = std::map<std::string, std::string>;

// The streams of a file (counting the frames it reads); empty when ffprobe
// cannot read it.
inline std::vector<ProbedStream> ProbeStreams(const std::string& file)
{
    std::string text;
    std::vector<ProbedStream> streams;
    if (!RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_type,codec_name,codec_tag_string,width,height,sample_rate,channels,nb_read_frames,"
                  "bit_rate",
                  "-of", "compact=p=0", file},
                 &text))
        return streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ProbedStream stream;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos)
                stream[field.substr(0, eq)] = field.substr(eq + 1);
        }
        if (!stream.empty())
            streams.push_back(stream);
    }
    return streams;
}

// The stream of that type ("video", "audio"), or an empty map.
inline ProbedStream StreamOfType(const std::vector<ProbedStream>& streams, const std::string& type)
{
    for (const ProbedStream& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == type)
            return s;
    return {};
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes one kind of stream of `file` with ffmpeg into raw bytes: pictures
// as 4:2:0 YUV at their own size ("video"), or PCM as 16-bit stereo at the
// stream's rate ("audio"). `scratch` is a file the bytes pass through; the
// decoder's messages land in *errors.
inline bool DecodeStream(const std::string& file, const std::string& type, const std::string& scratch,
                         std::string* bytes, std::string* errors)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", file};
    if (type == "video")
        argv.insert(argv.end(),
                    {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    else
        argv.insert(argv.end(), {"-map", "0:a:0", "-f", "s16le", "-ac", "2", "-"});
    const bool ran = RunToolCapture(argv, scratch, errors);
    *bytes = ReadWholeFile(scratch);
    return ran;
}
