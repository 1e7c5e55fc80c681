// Where the transcoding side reports lines for the codec log. The application
// connects the codec log window; tests record the lines.
#pragma once

#include <functional>
#include <string>

using CodecLogSink = std::function<void(const std::string& line)>;
