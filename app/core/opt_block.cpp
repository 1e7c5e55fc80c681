// Life cycle of the options record and its expert option list.
#include "app/core/opt_block.h"

#include <cstring>

#include "app/core/opt_internal.h"

void InitOptBlock(OPT_BLOCK& record)
{
    // A default-constructed record holds every default; the old one's containers
    // and owned parts go with the assignment.
    record = OPT_BLOCK{};
}

void CloseOptBlockOutputs(OPT_BLOCK& record)
{
    // Each slot is emptied but stays in the container; only the count drops to 0.
    for (auto& file : record.output_files.files)
        file.reset();
    record.nb_output_files = 0;
}

void ClearExpertOptions(ExpertOptionList& list)
{
    list.items.clear();
    list.items.shrink_to_fit();
    list.capacity = 0;
}

void ReleaseOptBlockData(OPT_BLOCK& record)
{
    // Only the contents are cleared here; the strings keep their memory.
    for (std::string* text :
         {&record.video_rc_eq, &record.intra_matrix_text, &record.inter_matrix_text, &record.audio_language,
          &record.str_title, &record.str_author, &record.str_copyright, &record.str_comment, &record.pass_logfilename})
        text->clear();
    record.intra_matrix.reset();
    record.inter_matrix.reset();
    record.avctx_opts.Clear();
    record.opt_names.clear();
    ClearExpertOptions(record.expert_options);
}

void FreeOptBlock(OPT_BLOCK& record)
{
    // Everything ReleaseOptBlockData clears, plus the rate-control override, the bit buffer (whose
    // memory is given back) and the open outputs.
    ReleaseOptBlockData(record);
    record.video_rc_override_string.clear();
    record.bit_buffer.bytes.clear();
    record.bit_buffer.bytes.shrink_to_fit();
    CloseOptBlockOutputs(record);
}

void CopyOptBlock(OPT_BLOCK& destination, const OPT_BLOCK& source)
{
    if (&destination == &source)
        return;
    // The destination keeps its own output and source file. Both are moved out before the copy and
    // put back after, so copying from a job writing a.mpg leaves the destination's b.mpg in place.
    std::string output = std::move(destination.output_file);
    std::string input = std::move(destination.source_file);
    DuplicateOptBlockData(destination, source);
    destination.output_file = std::move(output);
    destination.source_file = std::move(input);
}

void DuplicateOptBlockData(OPT_BLOCK& destination, const OPT_BLOCK& source)
{
    if (&destination == &source)
        return;
    // The containers of a run stay with their own record (the assignment keeps
    // them), so their count stays too.
    const int open_files = destination.nb_output_files;
    destination = source;
    // The destination keeps its own count. For example, with 2 files open in the destination and 0
    // in the source, the count stays 2.
    destination.nb_output_files = open_files;
}

// ---- Error state ----

void ClearOptError(OPT_BLOCK& record)
{
    record.error_flag = 0;
    record.error_text.clear();
}

void OptFail(OPT_BLOCK& record, const char* message)
{
    record.error_flag = 1;
    // strnlen stops at kOptTextLimit, so no more than that many bytes of the message are read or
    // kept.
    record.error_text.assign(message, strnlen(message, kOptTextLimit));
}

void OptFail(OPT_BLOCK& record, const char* before, const char* text, const char* after)
{
    const std::size_t fixed = std::strlen(before) + std::strlen(after);
    // `room` is what the limit leaves for `text` after `before` and `after`. When those two alone
    // reach the limit, room is 0 and `text` is dropped.
    std::size_t room = fixed < kOptTextLimit ? kOptTextLimit - fixed : 0;
    // Counting up to room + 1 tells whether `text` is too long without reading all of it.
    std::size_t n = text ? strnlen(text, room + 1) : 0;
    if (n > room) {
        n = room;
        // Do not leave half of a UTF-8 sequence at the cut.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    record.error_flag = 1;
    record.error_text.assign(before);
    record.error_text.append(text ? text : "", n);
    record.error_text.append(after);
    // This caps the total when `before` and `after` alone exceed the limit.
    if (record.error_text.size() > kOptTextLimit)
        record.error_text.resize(kOptTextLimit);
}

// ---- Expert options ----

static int FindExpertOption(const ExpertOptionList& list, const char* name)
{
    // Names match exactly, case included, and the first match wins.
    for (int i = 0; i < list.count(); ++i)
        if (list.items[i].name == name)
            return i;
    return -1;
}

void SetExpertOption(OPT_BLOCK& record, const char* name, const char* value)
{
    if (!name)
        return;
    // Removing any old entry first keeps names unique. Setting a name again moves its entry to the
    // end.
    RemoveExpertOption(record, name);
    ExpertOptionList& list = record.expert_options;
    if (list.count() >= list.capacity) {
        // Capacity grows by grow_step, or by kExpertOptionGrowStep when grow_step is not positive.
        list.capacity += list.grow_step > 0 ? list.grow_step : kExpertOptionGrowStep;
        list.items.reserve(list.capacity);
    }
    // A null value is stored as an empty string.
    list.items.push_back(ExpertOption{name, value ? value : ""});
}

int GetExpertOption(const OPT_BLOCK& record, const char* name, std::string& value)
{
    // A null or unknown name gives 0 and leaves `value` untouched.
    int i = name ? FindExpertOption(record.expert_options, name) : -1;
    if (i < 0)
        return 0;
    value = record.expert_options.items[i].value;
    return 1;
}

int HasExpertOption(const OPT_BLOCK& record, const char* name)
{
    return name && FindExpertOption(record.expert_options, name) >= 0 ? 1 : 0;
}

int RemoveExpertOption(OPT_BLOCK& record, const char* name)
{
    int i = name ? FindExpertOption(record.expert_options, name) : -1;
    if (i < 0)
        return 0;
    RemoveExpertOptionAt(record.expert_options, i);
    return 1;
}

void RemoveExpertOptionAt(ExpertOptionList& list, int index)
{
    // An index out of range is ignored. Erasing keeps the order of the remaining entries.
    if (index < 0 || index >= list.count())
        return;
    list.items.erase(list.items.begin() + index);
}
