// Picture blocks shared by the video decoder and the frame store, and the
// pool that keeps them between pictures.
#include "engine/common/picture_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kHeaderBytes = 64;     // keeps the planes on 64-byte boundaries
constexpr std::size_t kLumaSpareBytes = 16;  // read past the luminance plane, kept zero
static_assert(sizeof(PictureBlock) <= kHeaderBytes);

constexpr std::size_t RoundUp64(std::size_t n) { return (n + 63) & ~std::size_t(63); }

PictureBlock* NewBlock(std::size_t luma, std::size_t chroma)
{
    const std::size_t chromaAt = kHeaderBytes + RoundUp64(luma + kLumaSpareBytes);
    const std::size_t total = chromaAt + 2 * RoundUp64(chroma);
    auto* base = static_cast<uint8_t*>(std::aligned_alloc(64, total));
    if (!base)
        return nullptr;
    auto* block = new (base) PictureBlock{};
    block->planes[0] = base + kHeaderBytes;
    block->planes[1] = base + chromaAt;
    block->planes[2] = block->planes[1] + RoundUp64(chroma);
    block->lumaBytes = luma;
    block->chromaBytes = chroma;
    // A new block shows black until something is decoded into it.
    std::memset(block->planes[0], 16, luma);
    std::memset(block->planes[0] + luma, 0, kLumaSpareBytes);
    std::memset(block->planes[1], 128, chroma);
    std::memset(block->planes[2], 128, chroma);
    return block;
}

void FreeBlock(PictureBlock* block)
{
    block->~PictureBlock();
    std::free(block);
}

}  // namespace

PictureBlockPool::~PictureBlockPool()
{
    for (PictureBlock* block : spare)
        FreeBlock(block);
}

PictureBlockPool& PictureBlocks()
{
    static PictureBlockPool pool;
    return pool;
}

PictureBlock* PictureBlockAcquire(std::size_t lumaBytes, std::size_t chromaBytes)
{
    std::vector<PictureBlock*>& spare = PictureBlocks().spare;
    PictureBlock* block = nullptr;
    while (!spare.empty() && !block) {
        PictureBlock* kept = spare.back();
        spare.pop_back();
        if (kept->lumaBytes == lumaBytes && kept->chromaBytes == chromaBytes)
            block = kept;
        else
            FreeBlock(kept);  // another picture size: not wanted again soon
    }
    if (!block)
        block = NewBlock(lumaBytes, chromaBytes);
    if (block)
        block->holders = 1;
    return block;
}

void PictureBlockRetain(PictureBlock* block) { ++block->holders; }

void PictureBlockRelease(PictureBlock* block, bool keepForReuse)
{
    if (!block || --block->holders > 0)
        return;
    if (!keepForReuse) {
        FreeBlock(block);
        return;
    }
    std::vector<PictureBlock*>& spare = PictureBlocks().spare;
    // Reserved once, so that handing a block back never allocates.
    if (spare.capacity() < kPictureBlockSpareLimit)
        spare.reserve(kPictureBlockSpareLimit);
    if (spare.size() < kPictureBlockSpareLimit)
        spare.push_back(block);
    else
        FreeBlock(block);
}

PictureBlock* PictureBlockOf(uint8_t* y) { return reinterpret_cast<PictureBlock*>(y - kHeaderBytes); }

void PictureBlockFreeSpare()
{
    std::vector<PictureBlock*>& spare = PictureBlocks().spare;
    for (PictureBlock* block : spare)
        FreeBlock(block);
    spare.clear();
}
