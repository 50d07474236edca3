/*
 * Checks what the profile classes do to their data when constructed, written to JSON and read
 * back. Illuminant and Sensor scale their curves in the constructor, while fromJson takes values
 * as they come. ColorNegativeFilm derives its dyeDensities from its grade, baseDensity and
 * midScaleNeutralDensity, and does so again after reading. The tests also pin which fields survive
 * incomplete or malformed JSON and what the returned flag says about them.
 */
#include "spectra.h"
#include "tonvella/profiles/color_negative_film.h"
#include "tonvella/profiles/illuminant.h"
#include "tonvella/profiles/sensor.h"
#include "tonvella/profiles/spectral_functions.h"
#include "tonvella/profiles/tri_color_dye_medium.h"

namespace tonvella::test {
namespace {

using namespace profiles;
using enum ColorNegativeFilm::ColorBalance;
using enum ColorNegativeFilm::Grade;

/// A film whose mid-scale density peaks at 710, 560 and 460 nm.
ColorNegativeFilm filmOf(ColorNegativeFilm::Grade grade) {
  // The widths are standard deviations. The base slopes down across all three peaks but too gently
  // to move them: at 450 nm base and dye add up to 0.88 + 0.88 = 1.76, at 460 nm to 0.84 + 1 =
  // 1.84.
  const Spectrum dyes = gaussianSpectrum(710, 20) + gaussianSpectrum(560, 20) + gaussianSpectrum(460, 20);
  const Spectrum base = gaussianSpectrum(400, 100);
  return {"id", "Test", "T", "A film", 800, tungsten, grade, base, base + dyes};
}

TEST(Illuminant, IsScaledToItsPeakAndStoredFlat) {
  const Illuminant light("id", "Lamp", "L", "A lamp", Spectrum(4.0));
  const Json properties = {{"id", "id"},   {"name", "Lamp"},          {"shortName", "L"},
                           {"version", 0}, {"description", "A lamp"}, {"spectralDistribution", Spectrum(1.0)}};
  // The whole envelope is compared, so a field added, dropped or renamed fails here too.
  EXPECT_EQ(light.serialize(),
            (Json{{"class", "profiles.Illuminant"}, {"systemVersion", 1}, {"properties", properties}}));

  Illuminant read;
  EXPECT_TRUE(read.isEmpty());
  EXPECT_TRUE(read.deserialize(light.serialize()));
  EXPECT_TRUE(read == light);
  EXPECT_FALSE(read.isEmpty());

  // None of these levels has a peak above zero to divide by.
  for (const double level : {0.0, -1.0, notANumber}) {
    EXPECT_THAT([&] { return Illuminant("", "", "", "", Spectrum(level)); },
                ThrowsMessage<std::range_error>("Invalid spectral distribution: empty or negative!"));
  }
}

TEST(TriColorDyeMedium, IsStoredUnderItsName) {
  EXPECT_EQ(TriColorDyeMedium().serialize()["class"], "profiles.TriColorDyeMedium");
}

TEST(Illuminant, TakesPartialJsonAsItComes) {
  Illuminant light("id", "Lamp", "L", "A lamp", Spectrum(1.0));
  // The flag is false because the spectrum is missing, yet the fields that are present have
  // already been taken over. A false result therefore does not mean an unchanged object.
  EXPECT_FALSE(light.fromJson({{"name", "X"}, {"version", 3}}));
  EXPECT_EQ(light.name, "X");
  EXPECT_EQ(light.version, 3);
  EXPECT_EQ(light.id, "id");

  // The spectrum alone is enough for true. It is not scaled to its peak on this path, so the 4
  // stays.
  EXPECT_TRUE(light.fromJson({{"spectralDistribution", Spectrum(4.0)}}));
  EXPECT_EQ(light.spectralDistribution.max(), 4);
  // An object without points still counts as a spectrum that is present, and it replaces the old
  // one with an empty one.
  EXPECT_TRUE(light.fromJson({{"spectralDistribution", {{"start", 360}}}}));
  EXPECT_TRUE(light.isEmpty());
}

TEST(Sensor, ScalesItsCurvesTogetherAndReadsThemBack) {
  const Sensor sensor("id", "", "", "", {Spectrum(2.0), Spectrum(4.0), Spectrum(1.0)});
  const auto& curves = sensor.spectralSensitivities;
  // All three curves are divided by one number, the sum of the second, which is also the largest
  // here. The ratio 2 : 4 : 1 becomes 0.5 : 1 : 0.25, so the balance between the channels is kept.
  EXPECT_THAT((Vector3{curves[0].sum(), curves[1].sum(), curves[2].sum()}), AllNear({0.5, 1, 0.25}, 1e-12));

  Sensor read;
  EXPECT_TRUE(read.isEmpty());
  EXPECT_TRUE(read.deserialize(sensor.serialize()));
  EXPECT_FALSE(read.fromJson({{"spectralSensitivities", "none"}}));
  EXPECT_EQ(read.spectralSensitivities, curves);
}

TEST(TriColorDyeMedium, ReadsBackWhatItWritesAndKeepsItsDyesIfOneIsMissing) {
  TriColorDyeMedium medium;
  medium.baseDensity = Spectrum(0.2);
  medium.channelMidDensities[2] = Spectrum(0.3);

  TriColorDyeMedium read;
  EXPECT_TRUE(read != medium);
  EXPECT_TRUE(read.deserialize(medium.serialize()));
  // Two spectra cannot fill three dyes. The call still returns true, and the old dyes stay.
  EXPECT_TRUE(read.fromJson({{"channelMidDensities", std::vector<Spectrum>(2)}}));
  EXPECT_EQ(read.baseDensity, medium.baseDensity);
  EXPECT_EQ(read.channelMidDensities, medium.channelMidDensities);
}

TEST(ColorNegativeFilm, MovesItsGradesDyesToItsOwnPeaks) {
  for (const auto grade : {consumer, pro}) {
    const SpectrumTriple typical = grade == pro ? proDyeDensities() : consumerDyeDensities();
    const SpectrumTriple dyes = filmOf(grade).dyeDensities;
    for (int c = 0; c < 3; ++c) {
      // The typical dyes of the grade peak elsewhere and are shifted along the wavelength axis
      // until they peak where the film does.
      EXPECT_EQ(peakWavelength(dyes[c]), (std::array{710, 560, 460}[c]));
      EXPECT_NEAR(dyes[c].max(), 1, 0.01);
      EXPECT_NEAR(dyes[c][0], typical[c][0], 1e-9) << "the gap that the move leaves is level";
    }
  }
  // The tabulated sample is raised by 0.03 and divided by the peak raised likewise, about -0.0078
  // here. Values slightly below zero are kept, not cut off.
  EXPECT_NEAR(at(proDyeDensities()[1], 440), (-0.038 + 0.03) / (1.001 + 0.03), 1e-12);
}

TEST(ColorNegativeFilm, LooksForPeaksOnlyInsideTheirWindows) {
  ColorNegativeFilm film;
  const auto calibration = [&] { return printedBy([&] { film.calibrateDyeDensities(); }); };
  // With no density at all there is no real peak, and the search answers with these three
  // wavelengths.
  EXPECT_THAT(calibration(), HasSubstr("Midscale peaks: 680, 540, 440\n"));
  // At 2000 K a blackbody peaks in the infrared, so this curve rises over the whole grid and the
  // search stops at the end of each window. The answers, such as 729, show that it works in steps
  // finer than the 10 nm samples.
  film.midScaleNeutralDensity = blackbodySpectrum(2000);
  EXPECT_THAT(calibration(), HasSubstr("Midscale peaks: 729, 569, 469\n"));
}

TEST(ColorNegativeFilm, CalibratesAgainWhenRead) {
  const ColorNegativeFilm film = filmOf(pro);
  EXPECT_EQ(film.toJson()["colorBalance"], "tungsten");
  EXPECT_EQ(film.toJson()["grade"], "pro");

  ColorNegativeFilm read;
  EXPECT_TRUE(read.deserialize(film.serialize()));
  EXPECT_TRUE(read == film);
  EXPECT_EQ(read.dyeDensities, film.dyeDensities);

  // The new grade takes effect in the dyes at once. An unknown spelling of the colour balance
  // falls back to daylight, whereas an iso of the wrong type leaves the old number.
  EXPECT_TRUE(read.fromJson({{"grade", "consumer"}, {"colorBalance", "Tungsten"}, {"iso", "100"}}));
  EXPECT_EQ(read.dyeDensities, filmOf(consumer).dyeDensities);
  EXPECT_EQ(read.colorBalance, daylight);
  EXPECT_EQ(read.iso, 800);
}

TEST(ColorNegativeFilm, HasSoundDyesWhateverItsDensities) {
  // The last value is finite but so close to the largest double that doubling it overflows.
  for (const double wild : {notANumber, infinity, -infinity, 1.7e308}) {
    ColorNegativeFilm film = filmOf(pro);
    Json json = film.serialize();
    // Index 19 is 550 nm, inside the window of the middle dye. The JSON is passed on as an object
    // because written out as text it would turn NaN and infinity into null.
    json["properties"]["baseDensity"]["points"][19] = wild;
    EXPECT_TRUE(film.deserialize(json)) << wild;
    for (const Spectrum& dye : film.dyeDensities) {
      // This allows -0.02 to 1.02 and fails on NaN, which is near nothing.
      EXPECT_THAT(samplesOf(dye), testing::Each(testing::DoubleNear(0.5, 0.52))) << wild;
    }
  }
}

}  // namespace
}  // namespace tonvella::test
