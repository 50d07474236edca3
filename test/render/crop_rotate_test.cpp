/*
 * Maps single points through the transforms of CropRotate and compares them with positions worked
 * out by hand, on a stored picture of 40 x 30. The transforms are homogeneous, so mapped divides
 * by the third coordinate. Orientation and flip are tested apart from rotation and tilt, and the
 * last test reads the settings from JSON, derives a crop and writes them back.
 */
#include "tonvella/render/crop_rotate.h"

#include <numbers>

#include "support/testing.h"

namespace tonvella::test {
namespace {

const cv::Size2d stored(40, 30);

std::array<double, 2> mapped(const Transform& transform, const cv::Point2d& point) {
  const cv::Point3d p = transform * point;
  return {p.x / p.z, p.y / p.z};
}

TEST(CropRotate, OrientsAsExifPrescribes) {
  // The index is the orientation, and 0 counts as 1. From 5 on the sides are swapped, so the
  // result is 30 wide and 40 high: 6 takes (1, 2) to (30 - 2, 1).
  const std::array<double, 2> expected[] = {{1, 2}, {1, 2},  {39, 2},  {39, 28}, {1, 28},
                                            {2, 1}, {28, 1}, {28, 39}, {2, 39}};
  CropRotate geometry;
  // The loop counts in the field itself and leaves it at 9, the unknown value that the check after
  // it needs.
  for (geometry.orientation = 0; geometry.orientation <= 8; ++geometry.orientation) {
    EXPECT_EQ(mapped(geometry.orientationTransform(stored), {1, 2}), expected[geometry.orientation]);
  }
  EXPECT_THAT([&] { geometry.orientationTransform(stored); }, ThrowsMessage<std::runtime_error>("Unknown Orientation"));

  // The flip follows the orientation: (28, 1) in a picture 30 wide becomes (2, 1).
  geometry.orientation = 6;
  geometry.horizontalFlip = true;
  EXPECT_THAT(mapped(geometry.orientationTransform(stored), {1, 2}), ElementsAre(2, 1));
}

TEST(CropRotate, RotatesClockwiseAndTiltsAboutTheCentre) {
  CropRotate geometry;
  geometry.rotationZ = std::numbers::pi / 2;
  // A point 10 to the right of the centre (20, 15) ends up 10 below it, which is clockwise with y
  // pointing down.
  EXPECT_THAT(mapped(geometry.transform(stored), {30, 15}), AllNear({20, 25}, 1e-12));

  geometry.rotationZ = 0;
  // The point is (10, 10) from the centre. The matrix makes that (8, 10) and moves it 6 in depth,
  // and perspective then shrinks both by 41 / (41 + 6).
  geometry.xyRotationMatrix = {0.8, 0, 0, 0, 1, 0, 0.6, 0, 1};
  EXPECT_THAT(mapped(geometry.transform(stored), {30, 25}), AllNear({20 + 8 * 41. / 47, 15 + 10 * 41. / 47}, 1e-12));

  geometry.rotationZ = std::numbers::pi / 2;  // turns what has been tilted
  EXPECT_THAT(mapped(geometry.transform(stored), {30, 25}), AllNear({20 - 10 * 41. / 47, 15 + 8 * 41. / 47}, 1e-12));
}

TEST(CropRotate, ReadsItsCropAsFractionsAndWritesItBack) {
  const Json properties = R"({"orientation": 3, "horizontalFlip": true, "rotationZ": 0.1,
      "cropSize": {"width": 0.5, "height": 0.25}, "cropCenter": {"x": 0.5, "y": 0.25},
      "xyRotationMatrix": [[1, 2, 3], [4, 5, 6], [7, 8, 9]]})"_json;
  CropRotate geometry;
  geometry.fromJson(properties);
  // The centre is at (1000, 400) and the size is 1000 x 400, so the corner lies half of that up
  // and to the left.
  EXPECT_EQ(geometry.cropRect({2000, 1600}), cv::Rect2d(500, 200, 1000, 400));
  // The nested arrays are rows. Read as columns, this element would be 4.
  EXPECT_EQ(geometry.xyRotationMatrix(0, 1), 2);
  EXPECT_EQ(geometry.toJson(), properties);
  // The smaller of the two ratios wins, so that the whole picture fits: 2 / 4 here and 2 / 8
  // below.
  EXPECT_EQ(aspectFitScale({4, 2}, {2, 2}), 0.5);
  EXPECT_EQ(aspectFitScale({2, 8}, {2, 2}), 0.25);
}

}  // namespace
}  // namespace tonvella::test
