// Release of a job record and its chosen title (see job.h).
#include "app/core/job.h"

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"

void ReleaseJob(std::unique_ptr<VobInfo> job)
{
    // A null record is ignored.
    if (!job)
        return;
    job->saved_clips.reset();
    // The options and the title table are freed explicitly; the record itself is freed when `job`
    // goes out of scope on return.
    FreeOptBlock(job->opt_block);
    FreeTitleTable(&job->title_table);
}

const TitleInfo* SelectedTitle(const VobInfo& job)
{
    const int pgc = job.input_settings.Pgc;
    const auto& titles = job.title_table.Titles;
    // A negative Pgc or one at or past the title count gives null: with three titles, Pgc 3 has no
    // title.
    if (pgc < 0 || static_cast<std::size_t>(pgc) >= titles.size())
        return nullptr;
    return &titles[static_cast<std::size_t>(pgc)];
}

void CopyJobOptions(VobInfo& destination, const VobInfo& source)
{
    CopyOptBlock(destination.opt_block, source.opt_block);
    // When the copied profile name is not found, the output name keeps the value it had after the
    // copy.
    if (const OutputProfile* profile = FindOutputProfile(destination.opt_block.profile_name.c_str()))
        MakeOutputFileName(destination.opt_block, *profile);
}
