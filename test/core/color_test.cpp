/*
 * Holds the colour conversions to reference figures and to their own inverses. Temperature and
 * tint are compared with the reference model in both directions, then sent through chromaticity
 * and back; the matrices and the Lab and sRGB curves are compared with known values.
 */
#include "tonvella/core/color.h"

#include "support/testing.h"

namespace tonvella::test {
namespace {

TEST(Color, TemperatureAndTintMatchTheReferenceModel) {
  const Json& figures = referenceColours().at("intermediates");
  for (const Json& row : figures.at("temperatureAndTintFromXY")) {
    EXPECT_NEAR(temperatureFromXY(row["xy"]), row["result"][0], 0.01);
    EXPECT_NEAR(tintFromXY(row["xy"]), row["result"][1], 1e-4);
  }
  for (const Json& row : figures.at("xyFromTemperatureAndTint")) {
    const Json& light = row["temperatureAndTint"];
    EXPECT_THAT(xyFromTemperature(light[0], light[1]), AllNear(row["result"].get<Chromaticity>(), 1e-6));
  }
}

TEST(Color, TemperatureAndTintSurviveTheWayThroughChromaticity) {
  for (const double kelvin : {2000, 3080, 6500, 50000}) {
    const Chromaticity xy = xyFromTemperature(kelvin, -30);
    // The error is bounded in reciprocal megakelvins: 0.05 of them is 0.2 K at 2000 K but 125 K at
    // 50000 K.
    EXPECT_NEAR(1e6 / temperatureFromXY(xy), 1e6 / kelvin, 0.05);
    EXPECT_NEAR(tintFromXY(xy), -30, 0.01);
  }
}

// The published figures in these tests are Lindbloom's.
TEST(Color, BradfordAdaptationIsThePublishedOne) {
  EXPECT_THAT(
      bradfordAdaptationMatrixXYZ(d65WhiteXYZ, d50WhiteXYZ),
      AllNear({1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844, -0.0170491, -0.0092345, 0.0150436, 0.7521316},
              2e-7));
}

TEST(Color, ThePrimariesOfSRGBGiveItsMatrix) {
  const Matrix3 toXYZ = primariesToXYZMatrix({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, xyToXYZ({0.3127, 0.3290}));
  EXPECT_THAT(invertMatrix3(toXYZ), AllNear(xyzToLinearSRGBMatrix, 1e-12));
  // Negative green is clipped to 0, and 0.002 lies on the straight part of the curve: 12.92 *
  // 0.002 = 0.02584.
  EXPECT_THAT(xyzToSRGB(multiplyMatrix3Vector(toXYZ, {0.18, -0.1, 0.002})), AllNear({0.46136, 0, 0.02584}, 1e-5));
  EXPECT_NEAR(srgbToLinear(0.5), 0.21404, 1e-5);
}

TEST(Color, LabIsRightOnBothSidesOfItsToe) {
  // White, a colour on the cube-root part, and a grey with Y = 0.001 on the straight part below
  // 0.008856, where L is 903.3 * 0.001 = 0.9033.
  const std::pair<Vector3, Vector3> cases[] = {{d50WhiteXYZ, {100, 0, 0}},
                                               {{0.4360747, 0.2225045, 0.0139322}, {54.2917, 80.8125, 69.8851}},
                                               {{0.96422 * 0.001, 0.001, 0.82521 * 0.001}, {0.9033, 0, 0}}};
  for (const auto& [xyz, lab] : cases) {
    EXPECT_THAT(xyzToLab(xyz), AllNear(lab, 1e-3));
    EXPECT_THAT(labToXYZ(lab), AllNear(xyz, 1e-5));
  }
  EXPECT_THAT(xyzToXY({1, 0, 1}), ElementsAre(0, 0));
}

}  // namespace
}  // namespace tonvella::test
