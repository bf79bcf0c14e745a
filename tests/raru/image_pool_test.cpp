#include "raru/image_pool.h"

#include <gtest/gtest.h>

#include <random>

using namespace raru;

TEST(ImagePool, ImagesComeBackWholeAndShareUnchangedChunks) {
  std::mt19937 rng(3);
  const size_t n = ImagePool::kChunk * 50 + 123;  // a short last chunk
  Blob a(n);
  for (auto& b : a) b = static_cast<uint8_t>(rng());
  ImagePool pool;
  PagedImage ia = pool.Intern(a);
  EXPECT_EQ(pool.LiveChunks(), 51u);

  Blob b = a;
  b[ImagePool::kChunk * 7 + 5] ^= 1;  // one page changed
  b.resize(n + 10);                   // and the file grew
  PagedImage ib = pool.Intern(b);
  EXPECT_EQ(ia.Bytes(), a);
  EXPECT_EQ(ib.Bytes(), b);
  EXPECT_EQ(ib.Size(), b.size());
  // Only the changed chunk and the new last chunk are new.
  EXPECT_EQ(pool.LiveChunks(), 53u);

  {
    PagedImage gone = pool.Intern(Blob(ImagePool::kChunk * 3, 0xEE));
    EXPECT_EQ(pool.LiveChunks(), 54u);  // three equal chunks are one
  }
  EXPECT_EQ(pool.LiveChunks(), 53u);  // released with its last image
  EXPECT_TRUE(pool.Intern(Blob()).Bytes().empty());
}
