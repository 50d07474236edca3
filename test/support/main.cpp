#include <cstdlib>

#include <gmock/gmock.h>
#include <opencv2/core/utility.hpp>

int main(int argc, char** argv) {
#ifdef __SANITIZE_THREAD__
  // The sanitizer can't see how the uninstrumented pools of OpenCV and of Mesa's software renderer hand work over.
  cv::setNumThreads(0);
  setenv("LP_NUM_THREADS", "0", 1);
#endif
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
