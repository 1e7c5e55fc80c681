// The command line of a program: its operands and its options, each option
// with one line of help. --help prints the usage and the options on standard
// output (exit status 0); an unknown option, a value missing or not of its
// kind, or too few or too many operands prints what is wrong and the usage on
// standard error (exit status 2). A word that starts with "-" (but "-" alone,
// standard input or output) is never taken for a file name, nor a word that
// starts with "--" for an option's value; "--" ends the options, as getopt
// takes it: every word after it is an operand.
#pragma once

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ToolOption {
    std::string name;   // "--title"
    std::string value;  // what the value is, "N"; empty for a switch
    std::string help;   // one line
    // Takes the value (null for a switch); false when it is not of its kind.
    std::function<bool(const char* value)> take;
};

struct ToolCommand {
    const char* tool;
    const char* operands;  // as the usage line shows them: "SOURCE", "" for none
    int minOperands = 0, maxOperands = 0;
    const char* about;  // what the program does, one line
    std::vector<ToolOption> options;
    const char* notes = nullptr;  // lines printed after the options by --help
};

inline void PrintToolUsage(const ToolCommand& command, std::FILE* to, bool full)
{
    std::fprintf(to, "usage: %s%s%s [OPTION...]\n", command.tool, *command.operands ? " " : "", command.operands);
    if (!full) {
        std::fprintf(to, "(%s --help lists the options)\n", command.tool);
        return;
    }
    std::fprintf(to, "%s\n", command.about);
    std::size_t width = 0;
    for (const ToolOption& o : command.options)
        width = std::max(width, o.name.size() + (o.value.empty() ? 0 : o.value.size() + 1));
    for (const ToolOption& o : command.options) {
        const std::string left = o.name + (o.value.empty() ? "" : " " + o.value);
        std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), left.c_str(), o.help.c_str());
    }
    std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), "--help", "print this help and exit");
    if (command.notes)
        std::fprintf(to, "%s", command.notes);
}

// Says what is wrong with the command line and shows the usage; the status 2.
inline int ToolUsageError(const ToolCommand& command, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", command.tool, why.c_str());
    PrintToolUsage(command, stderr, false);
    return 2;
}

// Reads the command line into the options' places and *operands. Returns -1
// when the program goes on, otherwise the status it ends with.
inline int ParseToolCommand(const ToolCommand& command, int argc, char** argv, std::vector<std::string>* operands)
{
    operands->clear();
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (optionsEnded) {
            operands->push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            PrintToolUsage(command, stdout, true);
            return 0;
        }
        if (word.size() < 2 || word[0] != '-') {
            operands->push_back(word);
            continue;
        }
        const ToolOption* option = nullptr;
        for (const ToolOption& o : command.options)
            if (o.name == word)
                option = &o;
        if (!option)
            return ToolUsageError(command, "unknown option " + word);
        if (option->value.empty()) {
            option->take(nullptr);
            continue;
        }
        if (i + 1 >= argc)
            return ToolUsageError(command, word + " needs a value (" + option->value + ")");
        const char* value = argv[++i];
        if (std::strncmp(value, "--", 2) == 0)
            return ToolUsageError(command, word + " needs a value (" + option->value + "), not the option " + value);
        if (!option->take(value))
            // Begun as a std::string: GCC 12 at -O3 takes "text" + a std::string
            // temporary for an overlapping copy (-Wrestrict, a false positive).
            return ToolUsageError(command, std::string("\"") + value + "\" is not a value of " + word + " " +
                                               option->value + " (" + option->help + ")");
    }
    if (static_cast<int>(operands->size()) < command.minOperands)
        return ToolUsageError(command, std::string("missing ") + command.operands);
    for (const std::string& operand : *operands)
        if (operand.empty())
            return ToolUsageError(command, std::string("an empty ") + command.operands + " names no file");
    if (static_cast<int>(operands->size()) > command.maxOperands)
        return ToolUsageError(command, "unexpected " + operands->back());
    return -1;
}

// The value kinds.
inline std::function<bool(const char*)> SwitchValue(bool* out)
{
    return [out](const char*) { return *out = true; };
}
inline std::function<bool(const char*)> TextValue(std::string* out)
{
    return [out](const char* v) { return *out = v, true; };
}
inline std::function<bool(const char*)> PathValue(const char** out)
{
    return [out](const char* v) { return *out = v, true; };
}
inline bool ParseToolInt(const char* text, int min, int max, int* out)
{
    // Digits with an optional sign only: strtol would also take leading blanks.
    if (!(*text == '-' || *text == '+' || (*text >= '0' && *text <= '9')))
        return false;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end || errno || n < min || n > max)
        return false;
    *out = static_cast<int>(n);
    return true;
}
inline std::function<bool(const char*)> IntValue(int* out, int min = INT_MIN, int max = INT_MAX)
{
    return [=](const char* v) { return ParseToolInt(v, min, max, out); };
}
// A decimal number as a user writes one: digits with an optional sign,
// point and exponent ("25", "29.97", "-1", "1e3"). strtod alone would also
// take "0x10" (16), "inf", "nan" and leading blanks, none of which is a
// value the programs document.
inline bool ParseToolNumber(const char* text, double* out)
{
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        ++digits;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p)
            ++digits;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!(*p >= '0' && *p <= '9'))
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    if (*p)
        return false;
    const double n = std::strtod(text, nullptr);
    if (!std::isfinite(n))
        return false;
    *out = n;
    return true;
}
inline std::function<bool(const char*)> NumberValue(double* out, double min = -HUGE_VAL, double max = HUGE_VAL)
{
    return [=](const char* v) {
        double n = 0;
        if (!ParseToolNumber(v, &n) || n < min || n > max)
            return false;
        *out = n;
        return true;
    };
}
// A whole number of a fixed set: --audio-kind 1, 2, 4 or 5.
inline std::function<bool(const char*)> IntChoiceValue(int* out, std::vector<int> choices)
{
    return [out, choices = std::move(choices)](const char* v) {
        int n = 0;
        if (!ParseToolInt(v, INT_MIN, INT_MAX, &n))
            return false;
        for (const int choice : choices)
            if (n == choice)
                return *out = n, true;
        return false;
    };
}
// A number of a fixed set, however it is written ("25", "25.0"):
// --rate 25|29.97.
inline std::function<bool(const char*)> NumberChoiceValue(double* out, std::vector<double> choices)
{
    return [out, choices = std::move(choices)](const char* v) {
        double n = 0;
        if (!ParseToolNumber(v, &n))
            return false;
        for (const double choice : choices)
            if (std::fabs(n - choice) < 1e-9)
                return *out = choice, true;
        return false;
    };
}
// A picture size "WxH" whose sides are whole numbers from `least` to
// `most` and, with `even`, even (what the encoders take).
inline std::function<bool(const char*)> SizeValue(int* width, int* height, int least, int most, bool even)
{
    return [=](const char* v) {
        const char* x = std::strchr(v, 'x');
        if (!x)
            return false;
        const std::string w(v, x);
        int sides[2] = {};
        if (!ParseToolInt(w.c_str(), least, most, &sides[0]) || !ParseToolInt(x + 1, least, most, &sides[1]))
            return false;
        if (even && (sides[0] % 2 || sides[1] % 2))
            return false;
        *width = sides[0];
        *height = sides[1];
        return true;
    };
}
// A title by its number, as dvd_titles and lsdvd number them (from 1).
inline std::function<bool(const char*)> TitleValue(int* number) { return IntValue(number, 1, 99 * 99); }
