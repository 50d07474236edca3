#pragma once

#include <cstdint>
#include <string>

#include "tonvella/profiles/base_profile.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella::profiles {

/// A colour-negative film stock. Data sheets give its base and mid-grey densities but seldom its dyes, so those are
/// derived: typical dyes, each moved in wavelength to where the film's own density peaks.
class ColorNegativeFilm final : public BaseProfile {
 public:
  enum class ColorBalance : std::int32_t { daylight = 0, tungsten = 1 };
  enum class Grade : std::int32_t { consumer = 0, pro = 1 };

  SpectrumTriple dyeDensities;      ///< cyan, magenta, yellow, with peaks near 1; derived, never stored
  Spectrum baseDensity;             ///< processed but not exposed
  Spectrum midScaleNeutralDensity;  ///< exposed to mid grey
  ColorBalance colorBalance = ColorBalance::daylight;
  std::int32_t iso = 100;
  Grade grade = Grade::consumer;  ///< chooses the typical dyes

  /// All spectra 0, the dyes too.
  ColorNegativeFilm() = default;
  ColorNegativeFilm(std::string id, std::string name, std::string shortName, std::string description, std::int32_t iso,
                    ColorBalance colorBalance, Grade grade, const Spectrum& baseDensity,
                    const Spectrum& midScaleNeutralDensity);

  /// The dyes for the present grade and densities; finite whatever those hold. Prints where the peaks lie.
  SpectrumTriple calibrateDyeDensities() const;

  std::string className() const override { return "profiles.ColorNegativeFilm"; }
  Json propertiesToJson() const override;
  /// Calibrates the dyes again. Always true.
  bool applyProperties(const Json& properties) override;
};

// A name or number that is not listed converts as the first entry.
NLOHMANN_JSON_SERIALIZE_ENUM(ColorNegativeFilm::ColorBalance, {{ColorNegativeFilm::ColorBalance::daylight, "daylight"},
                                                               {ColorNegativeFilm::ColorBalance::tungsten, "tungsten"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ColorNegativeFilm::Grade,
                             {{ColorNegativeFilm::Grade::consumer, "consumer"}, {ColorNegativeFilm::Grade::pro, "pro"}})

/// The typical cyan, magenta and yellow dyes of each grade, with peaks of 1.
SpectrumTriple consumerDyeDensities();
SpectrumTriple proDyeDensities();

}  // namespace tonvella::profiles
