/*
 * Covers what the processes share apart from rendering: default fields, saving and loading,
 * stepwise adjustment, automatic values and change signals. Processes are mostly created by class
 * name, changed through their fields and then read back. Several tests compare fieldValues itself,
 * which holds only the fields that were set; reading any other field yields its default without
 * storing it.
 */
#include <cmath>

#include "processes/developing.h"
#include "tonvella/processes/color_negative_process_2023.h"
#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella::test {
namespace {

using testing::DoubleNear;
using testing::Pair;
using testing::UnorderedElementsAre;

TEST(Process, StoresEveryFieldWithItsDefaultAndSurvivesARoundTrip) {
  const Json defaults = Json::parse(R"({
    "process.Digital": {"exposure": 0, "temp": 5500, "tint": 0, "contrast": 0, "brightness": 0, "denoising": 0.08,
      "sharpening": 1, "lastUsedImplementationVersion": 0},
    "process.RA4": {"exposure": 0, "yellowFilter": 100, "magentaFilter": 100, "contrast": 0, "brightness": 0,
      "lastUsedImplementationVersion": 0},
    "process.VariableContrastBW": {"exposure": 0, "contrast": 3, "brightness": 0, "lastUsedImplementationVersion": 0},
    "process.BWNegative.2023": {"exposure": 0, "contrast": 2, "denoising": 0.08, "sharpening": 0.2,
      "scanningFlareCorrection": 0, "highlightRecovery": 0, "shadowRecovery": 0, "lastUsedImplementationVersion": 1},
    "process.ColorNegative.2023": {"exposure": 0, "yellowFilter": 0.5, "magentaFilter": 0.5, "denoising": 0.08,
      "sharpening": 0.2, "scanningFlareCorrection": 0.01, "highlightRecovery": 0, "shadowRecovery": 0, "contrast": 0,
      "brightness": 0, "lastUsedImplementationVersion": 2}})");
  for (const auto& entry : defaults.items()) {
    const auto process = createProcess(entry.key());
    Json numbers = process->toJson();
    // Profiles and automatic values are taken out so that only the numbers are compared with the
    // table above.
    for (const char* key : {"illuminant", "sensor", "filmProfile", "autoAdjustments"}) numbers.erase(key);
    EXPECT_EQ(numbers, entry.value());

    // Exposure, an automatic value and the sensor are moved off their defaults first. Otherwise a
    // loader that ignored its input would pass the round trip.
    process->adjustField("exposure", 3);
    process->autoAdjustments = {{"exposure", 1.25}};
    process->sensor = profiles::SystemProfileRegistry::instance()->getSensor(profiles::ids::nikonCamera);
    const auto loaded = createProcess(entry.key());
    EXPECT_TRUE(loaded->deserialize(process->serialize()));
    EXPECT_EQ(loaded->serialize(), process->serialize());
    EXPECT_EQ(loaded->className(), entry.key());
  }
  // Class names are matched with regard to case, and an unknown one gives the digital process
  // instead of failing.
  EXPECT_EQ(createProcess("process.ra4")->className(), "process.Digital");
}

TEST(Process, LoadsWhatItCanOfDamagedSettings) {
  ColorNegativeProcess2023 process;
  process.autoAdjustments = {{"exposure", 1}};
  const std::string printed = printedBy([&] {
    // Each entry is good or damaged in its own way. A number may stand bare or wrapped in "value",
    // but a string, NaN or a boolean is refused, and so is an illuminant in the place of a film.
    EXPECT_TRUE(process.fromJson({{"exposure", {{"value", 1.5}}},
                                  {"yellowFilter", "x"},
                                  {"magentaFilter", NAN},
                                  {"denoising", {{"value", true}}},
                                  {"contrast", 7},
                                  {"autoAdjustments", {{"contrast", 1}, {"exposure", "x"}}},
                                  {"filmProfile", process.illuminant.serialize()}}));
  });
  // A refused field is left out of the map, so it still reads as its default.
  EXPECT_THAT(process.fieldValues, UnorderedElementsAre(Pair("exposure", 1.5), Pair("contrast", 7)));
  // One bad entry spoils the whole set: contrast is not taken over either, and the earlier
  // exposure of 1 remains.
  EXPECT_THAT(process.autoAdjustments, ElementsAre(Pair("exposure", 1)));
  EXPECT_EQ(process.filmProfile.id, profiles::ids::kodakPortra400);
  EXPECT_THAT(printed, HasSubstr("WARNING, failed to load field yellowFilter.\n"));
  // A field that is absent from an object draws no warning. When the settings are no object at
  // all, as with the 3 below, it does.
  EXPECT_THAT(printed, Not(HasSubstr("sharpening")));
  EXPECT_THAT(printedBy([&] { process.fromJson(3); }), HasSubstr("WARNING, failed to load field sharpening.\n"));
}

TEST(Process, AnnouncesLoadedSettingsOnlyOnceTheFilmIsIn) {
  ColorNegativeProcess2023 process;
  std::vector<std::string> announced;
  // Notes the film's name at the moment of the signal. A signal sent too early would put the
  // default film into the list, and a second signal would make it longer.
  process.onChange->connect([&] { announced.push_back(process.filmProfile.name); });
  const auto ektar = profiles::SystemProfileRegistry::instance()->getColorNegativeFilm(profiles::ids::kodakEktar100);
  process.fromJson({{"filmProfile", ektar.serialize()}});
  EXPECT_THAT(announced, ElementsAre("Kodak Ektar 100"));
}

TEST(Process, AdjustsByStepsAndReversesExposureAndFiltersOnANegative) {
  struct Case {
    const char* process;
    FieldId id;
    const char* field;
    double afterTwoSteps;
  };
  // Each case takes two steps from the default, so the size and direction of a step can be read
  // off: exposure on the digital process goes 0 to 0.2, on RA-4 0 to -0.2, and the magenta filter
  // goes 100 to 90, which is 5 less per step.
  for (const Case& c : {Case{"process.Digital", FieldId::exposure, "exposure", 0.2},
                        {"process.Digital", FieldId::tempOrYellow, "temp", 5520},
                        {"process.RA4", FieldId::exposure, "exposure", -0.2},
                        {"process.RA4", FieldId::tintOrMagenta, "magentaFilter", 90},
                        {"process.VariableContrastBW", FieldId::contrast, "contrast", 3.2},
                        {"process.BWNegative.2023", FieldId::exposure, "exposure", -0.02},
                        {"process.ColorNegative.2023", FieldId::tempOrYellow, "yellowFilter", 0.48},
                        {"process.ColorNegative.2023", FieldId::other, "scanningFlareCorrection", 0.012}}) {
    const auto process = createProcess(c.process);
    EXPECT_DOUBLE_EQ(process->adjustFieldById(c.id, 2), c.afterTwoSteps) << c.process;
    EXPECT_DOUBLE_EQ(process->getFieldValue(c.field), c.afterTwoSteps) << c.process;
  }
}

TEST(Process, AnnouncesOnlyItsOwnAdjustmentsThatTookPlace) {
  const auto process = createProcess("process.Digital");
  int changes = 0;
  process->onChange->connect([&] { ++changes; });
  // Thirty steps of 0.1 make 3.
  EXPECT_EQ(printedBy([&] { process->adjustField("contrast", 30); }), "Adjusting contrast from 0 to 3\n");

  EXPECT_EQ(printedBy([&] { EXPECT_EQ(process->adjustField("grain", 1), 0); }),
            "Warning, attempted to adjust invalid field grain\n");
  EXPECT_EQ(process->adjustFieldById(FieldId::thirdColor, 1), 0);
  // The last delta is finite, but a step of temp is 10, and 1e308 * 10 overflows to infinity. All
  // three leave the value at 5500.
  for (const double delta : {double{NAN}, HUGE_VAL, 1e308}) EXPECT_EQ(process->adjustField("temp", delta), 5500);
  // The clone starts from the contrast of 3 and goes to 4 on its own: neither the original's
  // fields nor its listeners notice.
  EXPECT_EQ(process->clone()->adjustField("contrast", 10), 4);

  // Only the first adjustment counts. The refused ones neither signal nor store anything, so
  // contrast is the one entry in the map.
  EXPECT_EQ(changes, 1);
  EXPECT_THAT(process->fieldValues, ElementsAre(Pair("contrast", 3)));
}

TEST(Process, CommitsAutomaticValuesOnlyToItsOwnFields) {
  const auto process = createProcess("process.BWNegative.2023");
  process->fieldValues = {{"exposure", 1}, {"contrast", 4}, {"sharpening", 1}};
  // One value of each kind: -2 is usable and replaces the 1, NaN leaves the contrast at 4, and
  // brightness is no field of this process and is dropped. Sharpening has no automatic value and
  // keeps its own.
  process->autoAdjustments = {{"exposure", -2}, {"contrast", NAN}, {"brightness", 0}};
  process->applyAutoAdjustments();
  EXPECT_THAT(process->fieldValues,
              UnorderedElementsAre(Pair("exposure", -2), Pair("contrast", 4), Pair("sharpening", 1)));
}

TEST(Digital, StartsFromTheCalibratedLightAndSearchesExposureOnlyForRaw) {
  const auto process = createProcess("process.Digital");
  const auto startsAt = [](double temp, double tint, auto... more) {
    return UnorderedElementsAre(Pair("temp", DoubleNear(temp, 1)), Pair("tint", DoubleNear(tint, 0.01)),
                                Pair("contrast", 0), Pair("brightness", 0), more...);
  };
  // Exposure gets a starting value of 0 only for sRGB. For raw it is missing here and listed among
  // the fields to be searched instead.
  EXPECT_THAT(process->getInitialFieldValues(srgbFormat), startsAt(6502.39, 9.787, Pair("exposure", 0)));
  EXPECT_THAT(process->getInitialFieldValues(rawFormat()), startsAt(5001.86, 0));
  EXPECT_THAT(process->getAutoAdjustFields(srgbFormat), IsEmpty());
  EXPECT_THAT(process->getAutoAdjustFields(rawFormat()), ElementsAre("exposure"));
}

}  // namespace
}  // namespace tonvella::test
