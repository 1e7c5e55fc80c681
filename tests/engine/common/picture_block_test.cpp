// Picture blocks: counted holds, planes laid out apart and aligned, and the
// pool that hands a let-go block to the next picture of its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/common/picture_block.h"

namespace {

class PictureBlockTest : public ::testing::Test {
protected:
    void TearDown() override { PictureBlockFreeSpare(); }
};

TEST_F(PictureBlockTest, HoldsAreCountedAndTheLastReturnsTheBlockForTheSameSize)
{
    PictureBlock* a = PictureBlockAcquire(720 * 576, 360 * 288);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(PictureBlockShared(a));
    PictureBlockRetain(a);
    EXPECT_TRUE(PictureBlockShared(a));
    PictureBlockRelease(a);
    EXPECT_FALSE(PictureBlockShared(a));
    EXPECT_TRUE(PictureBlocks().spare.empty());
    PictureBlockRelease(a);
    ASSERT_EQ(PictureBlocks().spare.size(), 1u);
    // The same size takes the kept block again; another size frees it.
    PictureBlock* b = PictureBlockAcquire(720 * 576, 360 * 288);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->holders, 1);
    PictureBlockRelease(b);
    PictureBlock* c = PictureBlockAcquire(352 * 288, 176 * 144);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(PictureBlocks().spare.empty());
    PictureBlockRelease(c);
    PictureBlockRelease(nullptr);  // ignored
}

TEST_F(PictureBlockTest, PlanesAreAlignedApartAndANewBlockIsBlack)
{
    // Sizes that are no multiple of 64, as odd pictures give.
    for (auto [luma, chroma] : {std::pair<std::size_t, std::size_t>{720 * 576, 360 * 288}, {17 * 9, 9 * 5}, {1, 1}}) {
        PictureBlock* b = PictureBlockAcquire(luma, chroma);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(PictureBlockOf(b->planes[0]), b);
        for (uint8_t* p : b->planes)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        EXPECT_GE(b->planes[1], b->planes[0] + luma + 16);  // room for reads past the luminance plane
        EXPECT_GE(b->planes[2], b->planes[1] + chroma);
        EXPECT_EQ(std::vector<uint8_t>(b->planes[0], b->planes[0] + luma), std::vector<uint8_t>(luma, 16));
        EXPECT_EQ(std::vector<uint8_t>(b->planes[0] + luma, b->planes[0] + luma + 16), std::vector<uint8_t>(16, 0));
        EXPECT_EQ(std::vector<uint8_t>(b->planes[2], b->planes[2] + chroma), std::vector<uint8_t>(chroma, 128));
        PictureBlockRelease(b);
        PictureBlockFreeSpare();
    }
}

TEST_F(PictureBlockTest, ThePoolKeepsABoundedNumber)
{
    std::vector<PictureBlock*> held;
    for (std::size_t i = 0; i < kPictureBlockSpareLimit + 5; ++i)
        held.push_back(PictureBlockAcquire(256, 64));
    for (PictureBlock* b : held)
        PictureBlockRelease(b);  // the rest are freed (the sanitizers watch)
    EXPECT_EQ(PictureBlocks().spare.size(), kPictureBlockSpareLimit);
}

}  // namespace
