// Picture blocks: the three planes of one picture in one allocation with a
// count of its holders. The video decoder decodes into blocks and the frame
// store queues the same blocks, so that a decoded picture reaches the queue
// without a copy: a holder that wants to write planes someone else still
// reads takes a block of its own first (PictureBlockShared tells).
//
// Layout: a 64-byte header, the luminance plane, 16 spare bytes kept zero (a
// luminance routine may read 16 bytes at a time past the plane's end), then
// the two chrominance planes; every plane starts on a 64-byte boundary.
//
// Blocks whose last holder lets go are kept for the next pictures of their
// size (up to kPictureBlockSpareLimit), so decoding allocates nothing per
// picture once the pool has grown. The pool and the counts belong to the
// engine's thread, like the decoder and the frame store that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PictureBlock {
    uint8_t* planes[3];       // Y, Cb, Cr
    std::size_t lumaBytes;    // size of planes[0]
    std::size_t chromaBytes;  // size of planes[1] and of planes[2]
    int32_t holders;          // decoder slots, queued frames, history...
};

// More than the frame queue, the decoder's three pictures, the current
// frame, the preview copy and the deinterlace history hold at once.
constexpr std::size_t kPictureBlockSpareLimit = 64;

struct PictureBlockPool {
    std::vector<PictureBlock*> spare;  // blocks without holders, newest last
    ~PictureBlockPool();               // frees the spare blocks at exit
};
PictureBlockPool& PictureBlocks();

// A block for planes of these sizes, held once by the caller; a kept block of
// the same size when there is one (holding an older picture), else a new one
// holding a black picture. Null without memory.
PictureBlock* PictureBlockAcquire(std::size_t lumaBytes, std::size_t chromaBytes);
void PictureBlockRetain(PictureBlock* block);
// Lets go of one hold; the last one returns the block to the pool, or frees
// it where no more pictures are to come (keepForReuse false: the engine has
// been closed while the application still held a frame). Null is ignored.
void PictureBlockRelease(PictureBlock* block, bool keepForReuse = true);
inline bool PictureBlockShared(const PictureBlock* block) { return block->holders > 1; }
// The block whose luminance plane starts at y (a plane pointer handed out
// from a block, as queued frames carry them).
PictureBlock* PictureBlockOf(uint8_t* y);
// Frees the blocks kept for reuse (close, size change, tests).
void PictureBlockFreeSpare();
