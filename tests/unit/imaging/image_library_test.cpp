#include "imaging/image_library.h"

#include <gtest/gtest.h>

namespace {

// This test program's folder holds no image library, so binding fails with the message.
TEST(ImageLibrary, MissingLibraryShowsMessageAndAnswersNo)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(imaging::load_image_library(), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Error: Can't find dynamic library: pixwell.so,please reinstall!\n");
    EXPECT_EQ(imaging::image_library_loaded(), 0);
    EXPECT_EQ(imaging::img_create, nullptr);
    EXPECT_EQ(imaging::img_release, nullptr);
}

} // namespace
