/*
 * Loads small pictures of each supported kind, directly with loadImage and on threads with
 * loadImageAsync, and checks what arrives. The asynchronous load reports through its callback,
 * which gets an empty picture after a failure, a refusal or a cancel that came in time. Since
 * callbacks write into variables of the tests, waitForImageLoaders has to return before those are
 * read or destroyed, unless the test waits in another way.
 */
#include "tonvella/imageio/image_loader.h"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>

#include "pixels.h"
#include "support/dng_writer.h"
#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/exr.h"
#include "tonvella/imageio/file_types.h"
#include "tonvella/imageio/raw_loader.h"

namespace tonvella::test {
namespace {

TEST(FileTypes, GoByTheExtensionInAnyCase) {
  using enum ImageFileFormat;
  // Only the last extension counts. A name that is nothing but ".jpg" has none, and neither does a
  // file in a folder with a dot in its name.
  const std::pair<const char*, ImageFileFormat> cases[] = {
      {"a.NEF", raw},  {"a.dng", raw},  {"a.pi-raw", raw},  {"a.TIFF", tiff},      {"É.Fff", tiff},
      {"a.jp2", jpeg}, {"a.jpf", jpeg}, {"a.jpg.exr", exr}, {".jpg", unsupported}, {"a.jpg/b", unsupported}};
  for (const auto& [path, format] : cases) EXPECT_EQ(getImageTypeForPath(path), format) << path;

  // Only ASCII letters are lowered for the message, so É stays as it is.
  EXPECT_EQ(printedBy([] { getImageTypeForPath("roll/a.PNÉ"); }),
            "Unknown format for file extension '.pnÉ' in path roll/a.PNÉ. Load failed.\n");
}

class ImageLoaderTest : public testing::Test {
 protected:
  // Runs before the folder and the pixels are destroyed, so no load that is still going can lose
  // them.
  ~ImageLoaderTest() override { waitForImageLoaders(); }

  /// A file of the kind that the name announces, holding `pixels`.
  std::string write(const std::string& name) const {
    std::string path = folder / name;
    if (name.ends_with(".dng")) {
      writeDng(path, {.pixels = pixels});
    } else if (name.ends_with(".exr")) {
      replaceFile(path, writeEXRToMemory({pixels, {}}, EXRMode::piz));
    } else {
      cv::imwrite(path, pixels);
    }
    return path;
  }

  const TemporaryFolder folder;
  cv::Mat pixels = flat({32, 24}, CV_16UC3, {65535, 13107, 0});
};

TEST_F(ImageLoaderTest, LoadsEachKindWithItsReader) {
  const struct {
    const char* name;
    int width;
    ColorSpace colorSpace;
    PixelOrder order;
    std::vector<double> samples;
  } cases[] = {
      {"à.dng", 16, ColorSpace::RAW, PixelOrder::rgb, {65535, 13107, 0}},
      {"à.exr", 32, ColorSpace::RAW, PixelOrder::rgb, {1, 0.2, 0, 1}},
      {"à.tif", 32, ColorSpace::sRGB, PixelOrder::bgr, {65535, 13107, 0}},
      {"unlisted.png", 32, ColorSpace::sRGB, PixelOrder::bgr, {65535, 13107, 0}},
  };
  for (const auto& [name, width, colorSpace, order, samples] : cases) {
    Image image;
    ASSERT_TRUE(loadImage(write(name), image, true)) << name;
    EXPECT_EQ(image.mat.cols, width);
    EXPECT_THAT(samplesAt(image.mat, 8, 8), AllNear(samples, 1e-4));
    EXPECT_EQ(image.format.colorSpace, colorSpace);
    EXPECT_EQ(image.format.pixelOrder, order);
    EXPECT_EQ(image.format.colorSpaceRecords.size(), 1);
  }
}

TEST_F(ImageLoaderTest, RefusesBeforeDecodingAPictureOfMoreSamplesThanAsked) {
  // Of 32 x 24 pixels, as each reader gives them: three channels, OpenEXR four, and a raw mosaic halved at half size.
  const struct {
    const char* name;
    bool halfSize;
    std::int64_t samples;
  } cases[] = {{"a.dng", false, 32 * 24 * 3}, {"a.dng", true, 16 * 12 * 3},  {"a.exr", false, 32 * 24 * 4},
               {"a.tif", false, 32 * 24 * 3}, {"a.png", false, 32 * 24 * 3}, {"a.jpg", false, 32 * 24 * 3}};
  for (const auto& picture : cases) {
    const std::string path = write(picture.name);
    // Gives the width that the callback sees, which is 0 for a refused picture, and blocks until
    // the callback has run.
    const auto loadedWidth = [&](std::int64_t maxSamples) {
      std::promise<int> width;
      loadImageAsync(
          path, picture.halfSize, [&](const Image& image) { width.set_value(image.mat.cols); }, maxSamples);
      return width.get_future().get();
    };
    EXPECT_EQ(loadedWidth(picture.samples), picture.halfSize ? 16 : 32) << picture.name;
    // The limit is inclusive: a TIFF of 32 * 24 * 3 = 2304 samples loads with a limit of 2304 and
    // is refused with 2303. The absence of "Unpacked" shows that a raw file is refused before it
    // is decoded.
    std::string printed = printedBy([&] { EXPECT_EQ(loadedWidth(picture.samples - 1), 0) << picture.name; });
    EXPECT_THAT(printed, HasSubstr("more than the ")) << picture.name;
    EXPECT_THAT(printed, Not(HasSubstr("Unpacked"))) << picture.name;
  }
}

TEST_F(ImageLoaderTest, TurnsAJPEGUpright) {
  const std::string path = write("turned.jpg");
  // Orientation 6 calls for a quarter turn, so 32 x 24 becomes 24 x 32. The loaded format then
  // says 1, upright, or a later step would turn the picture again.
  replaceFile(path, withOrientationTag(readFile(path), 6));
  Image image;
  ASSERT_TRUE(loadImage(path, image, false));
  EXPECT_EQ(image.mat.size(), cv::Size(24, 32));
  EXPECT_EQ(image.format.orientation, 1);
}

TEST_F(ImageLoaderTest, FailsForAnUnreadableFileEvenIfTheTargetHeldAPicture) {
  const std::string brokenDICOM = std::string(128, '\0') + "DICM";
  for (const char* name : {"a.dng", "a.exr", "a.tif", "a.jpg"}) {
    // The list is built before the loop starts, so the good file is written and cut to 100 bytes
    // before the first replaceFile overwrites it.
    for (const std::string& bytes : {std::string(), brokenDICOM, readFile(write(name)).substr(0, 100)}) {
      replaceFile(folder / name, bytes);
      Image image{pixels, {}};
      EXPECT_FALSE(loadImage(folder / name, image, false)) << name;
      EXPECT_TRUE(image.mat.empty());
    }
  }
  Image image;
  // a.exr still holds the 100 bytes that the loop wrote last.
  EXPECT_THAT(printedBy([&] { loadImage(folder / "a.exr", image, false); }),
              HasSubstr("Warning: Got OpenEXR error loading file: "));
  // The string goes on after a zero byte. A C function would stop there and open b.tif, which
  // exists and is valid.
  EXPECT_FALSE(loadImage(write("b.tif") + std::string("\0.tif", 5), image, false));
}

TEST_F(ImageLoaderTest, TakesNoFolderOrPipeForAFile) {
  std::filesystem::create_directory(folder / "folder.dng");
  // Opening a pipe for reading blocks until somebody writes to it, so it has to be recognised
  // before it is opened.
  ASSERT_EQ(mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
  for (const char* name : {"missing.exr", "folder.dng", "pipe.jpg"}) {
    const std::string path = folder / name;
    Image image{pixels, {}};
    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(loadImage(path, image, false)); }),
              "WARNING: No such file at '" + path + "'.\n");
    // Unlike an unreadable file, a path that is no file leaves the target's picture alone.
    EXPECT_EQ(image.mat.data, pixels.data);
    EXPECT_THROW(readEXR(path), std::exception);
    EXPECT_TRUE(RawLoader(path, false, true).loadThumbnail().mat.empty());
  }
}

TEST_F(ImageLoaderTest, CallsBackOnceOnAThreadOfItsOwnAndHandsOverTheOnlyCopy) {
  const std::vector paths{write("a.dng"), write("b.dng"), write("a.exr"), write("a.tif"), folder / "missing.dng"};
  // Each callback waits here for all the others, so the test ends only if the five loads run at
  // the same time. Loads that took turns on one thread would hang.
  std::latch allAtOnce(std::ssize(paths));
  std::vector<std::vector<int>> widths(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    loadImageAsync(paths[i], false, [&, i](const Image& image) {
      allAtOnce.arrive_and_wait();
      // Each callback has an element of its own, so no lock is needed. One entry in each shows
      // that it was called exactly once.
      widths[i].push_back(image.mat.cols);
      EXPECT_TRUE(image.mat.empty() || image.mat.u->refcount == 1);
    });
  }
  waitForImageLoaders();
  EXPECT_EQ(widths, (std::vector<std::vector<int>>{{32}, {32}, {32}, {32}, {0}}));
}

TEST_F(ImageLoaderTest, ACancelStopsARawLoadWhoseDecoderIsNotYetMadeAndNoOtherKind) {
  const std::string raw = write("a.dng");
  const std::string exr = write("a.exr");
  std::vector<int> rawWidths, exrWidths;

  // The raw load can't get past its first line of diagnostics while this thread holds standard output.
  flockfile(stdout);
  const auto cancelRaw = loadImageAsync(raw, false, [&](const Image& image) { rawWidths.push_back(image.mat.cols); });
  const auto cancelEXR = loadImageAsync(exr, false, [&](const Image& image) { exrWidths.push_back(image.mat.cols); });
  cancelRaw();
  cancelEXR();
  // The lock has to be released before the wait below, or the raw load could never finish.
  funlockfile(stdout);

  waitForImageLoaders();
  // Cancelling a load that has ended does nothing.
  cancelRaw();
  EXPECT_THAT(rawWidths, ElementsAre(0));
  EXPECT_THAT(exrWidths, ElementsAre(32));
}

TEST_F(ImageLoaderTest, ACancelAtAnyMomentGivesTheWholePictureOrNone) {
  const std::string path = write("a.dng");
  std::atomic<int> calls = 0;
  for (int delay = 0; delay < 30; ++delay) {
    const auto cancel = loadImageAsync(path, false, [&](const Image& image) {
      ++calls;
      if (image.mat.empty()) return;
      EXPECT_THAT(samplesAt(image.mat, 31, 23), ElementsAre(65535, 13107, 0));
    });
    // The delays grow with the square, from 0 to 10 * 29 * 29 = 8410 microseconds, so they lie
    // closest together at the start of the load.
    std::this_thread::sleep_for(std::chrono::microseconds(10 * delay * delay));
    cancel();
  }
  waitForImageLoaders();
  EXPECT_EQ(calls, 30);
}

TEST_F(ImageLoaderTest, ACallbackMayThrowAndIsReleasedOnItsThreadDespiteTheCancelHandle) {
  std::thread::id calledOn, releasedOn;
  // A shared_ptr made with a deleter calls it even for a null pointer, so the deleter records
  // which thread drops the last copy of the callback.
  std::shared_ptr<void> held(nullptr, [&](void*) { releasedOn = std::this_thread::get_id(); });
  const auto cancel = loadImageAsync(folder / "a.tif", false, [&, held = std::move(held)](const Image&) {
    calledOn = std::this_thread::get_id();
    throw 7;
  });
  // The callback may be null.
  loadImageAsync(folder / "a.tif", false, nullptr);
  waitForImageLoaders();
  EXPECT_NE(calledOn, std::thread::id());
  EXPECT_EQ(releasedOn, calledOn);
}

TEST_F(ImageLoaderTest, EveryWaiterOutlastsLoadsStartedByCallbacks) {
  // Static because a local class can't use the automatic variables of its function. It is set to
  // zero below in case the test runs again in the same process.
  static std::atomic<int> threadsEnded;
  struct CountsThreadEnd {
    ~CountsThreadEnd() { ++threadsEnded; }
  };
  threadsEnded = 0;
  const std::function<void(int)> loadInTurn = [&](int remaining) {
    loadImageAsync(folder / "a.tif", false, [&, remaining](const Image&) {
      // Destroyed when its thread ends, which is later than the return of the callback. A count of
      // 50 therefore means that the waiter outlasted the threads themselves.
      thread_local const CountsThreadEnd counter;
      // The next load starts before this callback returns, so there is no moment without a load
      // until the last one ends.
      if (remaining > 1) loadInTurn(remaining - 1);
    });
  };
  const auto waitAndCount = [] {
    waitForImageLoaders();
    return threadsEnded.load();
  };

  loadInTurn(50);
  auto otherWaiter = std::async(std::launch::async, waitAndCount);
  EXPECT_EQ(waitAndCount(), 50);
  EXPECT_EQ(otherWaiter.get(), 50);
}

}  // namespace
}  // namespace tonvella::test
