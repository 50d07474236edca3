#include <gmock/gmock.h>
#include <opencv2/core/utility.hpp>

int main(int argc, char** argv) {
#ifdef __SANITIZE_THREAD__
  cv::setNumThreads(0);  // the sanitizer can't see how OpenCV's uninstrumented pool hands work over
#endif
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
