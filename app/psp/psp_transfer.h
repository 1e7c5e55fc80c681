// Copying videos with their thumbnails between the local folder and the
// player, and deleting them. A copy is written under a temporary name in the
// target folder and named when complete, so a cancelled or failed copy
// leaves no partial video; a name is only ever taken when it is free, so no
// file is replaced. Runs on any thread: the caller hears of progress and
// failures through a TransferObserver, called on the copying thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // A file's copy begins.
    virtual void FileStarted(const std::string& name) {}
    // Bytes of the current file copied so far, of `total`.
    virtual void Progress(int64_t done, int64_t total) {}
    // A file was not copied, or its thumbnail not made: the message names
    // the file and the reason. The other files go on.
    virtual void Failed(const std::string& message) {}
};

struct TransferOptions {
    std::size_t block_size = 1 << 20;  // bytes read and written at a time
};

struct TransferSummary {
    std::vector<std::string> written;  // the new videos, in order
    int failed = 0;                    // files not copied
    bool cancelled = false;            // the cancel flag stopped the command
};

// Copies each video to the player folder as the next free M4V%05d.MP4, with
// its ".thm" companion copied along or, when it has none and makeThumbnails
// is set, a thumbnail made from the copy. Setting `cancel` stops the running
// copy (nothing of it stays) and the ones after it.
TransferSummary CopyToPlayer(const std::vector<std::string>& videos, const std::string& playerFolder,
                             bool makeThumbnails, TransferObserver& observer, const std::atomic<bool>& cancel,
                             const TransferOptions& options = {});

// Copies each player video to the local folder under its own name, or the
// next free "name (n)" when that name or its thumbnail's is taken, with its
// ".thm" companion when it has one.
TransferSummary CopyFromPlayer(const std::vector<std::string>& videos, const std::string& localFolder,
                               TransferObserver& observer, const std::atomic<bool>& cancel,
                               const TransferOptions& options = {});

// Deletes a video and its ".thm" companion. Returns "" or a message naming
// the file that stays and why.
std::string DeleteVideo(const std::string& path);
