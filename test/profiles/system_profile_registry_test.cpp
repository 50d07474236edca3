/*
 * Compares the built-in lights, sensors and films of the registry with reference data and with the
 * order and scale that other code can rely on. Profiles are fetched by identifier, and an unknown
 * identifier yields a default profile with a warning instead of an error. Several tests therefore
 * check the identifier or name of what they got, since a mistyped one would otherwise be tested as
 * the default.
 */
#include "tonvella/profiles/system_profile_registry.h"

#include <set>

#include "spectra.h"

namespace tonvella::test {
namespace {

using namespace profiles;

const SystemProfileRegistry& registry() { return *SystemProfileRegistry::instance(); }

TEST(SystemProfileRegistry, CalibratesItsFilmsToTheReferencePeaks) {
  const Json& reference = referenceColours()["intermediates"]["calibratedDyePeaks"];
  std::set<std::string> names;
  for (const char* id :
       {ids::kodakGold200, ids::kodakPortra400, ids::kodakPortra160, ids::kodakEktar100, ids::kodakVision50D,
        ids::kodakVision500T, ids::fujicolorC200, ids::fujiSuperia200, ids::cinestill800T}) {
    const ColorNegativeFilm film = registry().getColorNegativeFilm(id);
    const Json& peaks = reference.at(film.name);
    const std::string line = peaks[0].dump() + ", " + peaks[1].dump() + ", " + peaks[2].dump() + "\n";
    // Calibration also prints the peaks it found in the mid-scale density, so only the last line
    // is compared. The numbers are dumped from the JSON to get its own notation.
    EXPECT_THAT(printedBy([&] { film.calibrateDyeDensities(); }), testing::EndsWith("Calibrated dye peaks: " + line))
        << film.name;
    names.insert(film.name);
  }
  // Names collapse in the set, so equal sizes mean that the films all differ in name and the
  // reference has no entry left untested.
  EXPECT_EQ(names.size(), reference.size());
}

// Any class other than the first two is taken for a film. An identifier the registry lacks would
// bring back the default profile, whose differing id then fails the comparison below.
Json builtIn(const std::string& className, const std::string& id) {
  if (className == "profiles.Illuminant") return registry().getIlluminant(id).serialize();
  if (className == "profiles.Sensor") return registry().getSensor(id).serialize();
  return registry().getColorNegativeFilm(id).serialize();
}

TEST(SystemProfileRegistry, HoldsThePublishedProfiles) {
  std::set<std::string> published;
  for (const Json& envelope : projectJson("docs/profiles.json")) {
    const std::string id = envelope["properties"]["id"];
    published.insert(id);
    // Some spectra are computed, and maths libraries differ in the last digit.
    for (const Json& change : Json::diff(envelope, builtIn(envelope["class"], id))) {
      // Only a number replaced by another number may differ. The check is fatal because the next
      // line looks up the path in the published envelope, where an added field would not exist.
      ASSERT_TRUE(change["op"] == "replace" && change["value"].is_number()) << id << change;
      EXPECT_NEAR(change["value"], envelope[Json::json_pointer(change["path"])], 1e-12) << id << change;
    }
  }
  // The set counts distinct identifiers: 8 lights, 7 sensors and 9 films.
  EXPECT_EQ(published.size(), 24);
}

TEST(SystemProfileRegistry, HoldsEachLightScaledToItsPeak) {
  const std::vector<std::pair<const char*, int>> peaks{{ids::incandescentD50, 670},     {ids::incandescentD65, 460},
                                                       {ids::negativeSupplyCRI95, 460}, {ids::lowCRILED, 450},
                                                       {ids::warmIncandescent, 720},    {ids::negativeSupplyCRI99, 620},
                                                       {ids::rgbLEDScreen, 460},        {ids::fluorescent, 550}};
  for (const auto& [id, peak] : peaks) {
    const Illuminant light = registry().getIlluminant(id);
    EXPECT_EQ(light.id, id);
    // Exact equality holds because the largest sample has been divided by itself.
    EXPECT_EQ(at(light.spectralDistribution, peak), 1) << light.name;
  }
}

TEST(SystemProfileRegistry, HoldsEachSensorInRedGreenBlueOrder) {
  const std::vector<std::pair<const char*, std::vector<int>>> peaks{
      {ids::standardCamera, {600, 550, 450}}, {ids::canonCamera, {600, 510, 460}}, {ids::nikonCamera, {590, 530, 450}},
      {ids::sonyCamera, {590, 530, 460}},     {ids::fujiCamera, {590, 530, 460}},  {ids::pentaxCamera, {590, 530, 470}},
      {ids::iPhoneCamera, {600, 530, 470}}};
  for (const auto& [id, expected] : peaks) {
    const Sensor sensor = registry().getSensor(id);
    EXPECT_EQ(sensor.id, id);
    std::vector<int> found;
    for (const Spectrum& curve : sensor.spectralSensitivities) found.push_back(peakWavelength(curve));
    EXPECT_EQ(found, expected) << sensor.name;
    // The second curve carries the scale for all three, so the sums of the others are relative to
    // it.
    EXPECT_NEAR(sensor.spectralSensitivities.at(1).sum(), 1, 1e-12) << sensor.name;
  }
}

TEST(SystemProfileRegistry, ExtendsCameraCurvesStraightButNotBelowZero) {
  const std::vector<Spectrum> curves = registry().getSensor(ids::nikonCamera).spectralSensitivities;
  // Dividing by the peak of the second curve undoes the scaling by its sum.
  const Spectrum red = curves[0] / curves[1].max();  // on the scale of the measurements
  // The line through the first two measured samples is carried on downwards. Two steps below the
  // first it is still at 0.00023, but a third step would reach -0.00014, so 370 nm is held at 0.
  EXPECT_NEAR(at(red, 380), 0.00097089 - 2 * (0.00134 - 0.00097089), 1e-12);
  EXPECT_EQ(at(red, 370), 0);
  EXPECT_EQ(at(red, 730), 0);

  const Spectrum green = registry().getSensor(ids::canonCamera).spectralSensitivities[1];
  EXPECT_NEAR(at(green, 750) / green.max(), 0.0002, 1e-12);
}

TEST(SystemProfileRegistry, IsBuiltOnceAndFallsBackOnItsFirstProfiles) {
  const auto first = SystemProfileRegistry::instance();
  const std::string printed = printedBy([&] {
    EXPECT_EQ(SystemProfileRegistry::instance(), first);
    EXPECT_EQ(first->getIlluminant("FCBA71E6-2112-4F7C-932D-D642D6B7F0").name, "Incandescent D50");
    // The same letters in lower case are found without a warning, so the lookup distinguishes case
    // and an identifier must be passed on exactly as stored.
    EXPECT_EQ(first->getIlluminant("fcba71e6-2112-4f7c-932d-d642d6b7f0").name, "Flourescent");
    // A name is no key. Even one that resembles a profile leads to the default sensor.
    EXPECT_EQ(first->getSensor("Canon").id, "dbcf9c7-aeae-4874-b816-a9f50d2116cb");
    EXPECT_EQ(first->getColorNegativeFilm("").name, "Kodak Gold 200");
  });
  EXPECT_EQ(printed,
            "Warning: No such illuminant profile: FCBA71E6-2112-4F7C-932D-D642D6B7F0\n"
            "Warning: No such sensor profile: Canon\n"
            "Warning: No such color negative film profile: \n");
}

}  // namespace
}  // namespace tonvella::test
