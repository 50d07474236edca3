/*
 * Builds the lists of built-in sensors, illuminants and films once, and hands out copies of single
 * profiles by id. The lists are filled when instance() is first called, and the registry is const
 * from then on, so its readers share it without changing it. Camera curves are first stretched
 * over the whole spectral range, while the standard sensor uses the colour-matching functions. An
 * unknown id gives a warning and the first profile of its list, so the first place in each list
 * has a meaning of its own.
 */
#include "tonvella/profiles/system_profile_registry.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "data/cameras.h"
#include "data/films.h"
#include "data/lights.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::profiles {
namespace {

/// One channel of a camera that was measured over part of the range. Each end goes on straight, down to 0 at most.
Spectrum extendCameraCurve(std::span<const data::TripleRow> rows, double data::TripleRow::*channel) {
  const auto at = [&](int row) { return rows[row].*channel; };
  // At least two rows are needed, because the slope at each end comes from its last two.
  const int last = static_cast<int>(rows.size()) - 1;
  return Spectrum::sampled([&](int wavelength) {
    // Rows must be Spectrum::interval apart for this to find the right one. Below the first row i
    // is negative, and above the last it exceeds last; both count the steps beyond the table.
    const int i = (wavelength - rows.front().wavelength) / Spectrum::interval;
    // With first rows of 0.2 and 0.3, one step below gives 0.1, two steps give 0, and a third
    // would give −0.1 but is held at 0.
    if (i < 0) return std::max(0.0, at(0) + i * (at(1) - at(0)));
    // With last rows of 0.3 and 0.2, one step above gives 0.1. A curve that still rises at its end
    // goes on rising.
    if (i > last) return std::max(0.0, at(last) + (i - last) * (at(last) - at(last - 1)));
    return at(i);
  });
}

// The curves are in the order of the table's columns, and each is extended on its own.
std::vector<Spectrum> cameraCurves(std::span<const data::TripleRow> rows) {
  return {extendCameraCurve(rows, &data::TripleRow::first), extendCameraCurve(rows, &data::TripleRow::second),
          extendCameraCurve(rows, &data::TripleRow::third)};
}

// Process files hold the texts below, misspellings included.

std::vector<Sensor> builtInSensors() {
  const SpectrumTriple& observer = cieColorMatchingFunctions();
  // Copied out of the shared triple into a vector, the form that cameraCurves returns too.
  const std::vector<Spectrum> observerCurves(observer.begin(), observer.end());
  // The standard camera comes first because getSensor falls back to the first entry. Put new
  // sensors after it.
  return {
      {ids::standardCamera, "Standard Camera", "Standard",
       "Use the input file's standard color managment. Best for non-raw images, including DNGs from scanners.",
       observerCurves},
      {ids::canonCamera, "Canon Camera", "Canon", "Match input colors based on raw data from a Canon camera",
       cameraCurves(data::canon)},
      {ids::nikonCamera, "Nikon Camera", "Nikon", "Match input colors based on raw data from a Nikon camera",
       cameraCurves(data::nikon)},
      {ids::sonyCamera, "Sony Camera", "Sony", "Match input colors based on raw data from a Sony camera",
       cameraCurves(data::sony)},
      {ids::fujiCamera, "Fuji Camera", "Fuji", "Match input colors based on raw data from a Fuji camera",
       cameraCurves(data::sony)},
      {ids::pentaxCamera, "Pentax Camera", "Pentax", "Match input colors based on raw data from a Pentax camera",
       cameraCurves(data::pentax)},
      {ids::iPhoneCamera, "iPhone Camera", "iPhone",
       "Match input colors based on raw data from a typical iPhone or iPad camera", cameraCurves(data::iPhone)},
  };
}

// Most spectra are read from tables, but the 4000K bulb is computed as a black body with a peak of
// 1. The first entry, D50, is what getIlluminant returns for an unknown id.
std::vector<Illuminant> builtInIlluminants() {
  return {
      {ids::incandescentD50, "Incandescent D50", "5000",
       "An incandescent or other full-spectrum light source with a color temperature of 5000K", cieD50Spectrum()},
      {ids::incandescentD65, "Incandescent D65", "6500",
       "An incandescent or other full-spectrum light source with a color temperature of 6500K", cieD65Spectrum()},
      {ids::negativeSupplyCRI95, "Negative Supply CRI 95", "NS 95",
       "A Negative Supply™ LED light with CRI of 95: \n - 4x5 Light Source Basic\n - 5x7 Light Source Pro, CRI 95\n - "
       "8x10 Light Source Pro, CRI 95\n",
       data::spectrum(data::negativeSupply95)},
      {ids::negativeSupplyCRI99, "Negative Supply CRI 99", "NS 99",
       "A Negative Supply™ LED light with CRI of 99: \n - 5x7 Light Source Pro, CRI 99\n - 8x10 Light Source Pro, CRI "
       "99\n",
       data::spectrum(data::negativeSupply99)},
      {ids::lowCRILED, "Low CRI LED", "BASIC LED",
       "A low-cost LED light source, with an uneven spectral power distribution and a low or unknown CRI",
       data::spectrum(data::basicLED)},
      {ids::warmIncandescent, "Warm Incandescent / Halogen", "4000K",
       "An incandescent or halogen bulb with a color temperature of about 4000K", blackbodySpectrum(4000)},
      {ids::rgbLEDScreen, "RGB LED Screen", "RGB",
       "An LED screen made up of tricolor RGB pixels, such as a tablet, phone, or computer screen",
       data::spectrum(data::rgbScreen)},
      {ids::fluorescent, "Flourescent", "FLO",
       "A flourescent light bulb, such as those used in many older light tables",
       data::spectrum(data::fluorescentTube)},
  };
}

std::vector<ColorNegativeFilm> builtInFilms() {
  using enum ColorNegativeFilm::ColorBalance;
  using enum ColorNegativeFilm::Grade;
  // Each film takes two columns of one table: this one, and the mid-scale neutral below. Both
  // calls in an entry must name the same table, or the two curves wouldn't belong together.
  const auto base = [](const auto& table) { return data::column(table, &data::FilmRow::base); };
  const auto midScale = [](const auto& table) { return data::column(table, &data::FilmRow::midScaleNeutral); };
  // Gold 200 leads the list, which makes it the fallback for an unknown film id.
  return {
      {ids::kodakGold200, "Kodak Gold 200", "KG200", "Kodak Gold 200\ncolor negative film", 200, daylight, consumer,
       base(data::gold200), midScale(data::gold200)},
      {ids::kodakPortra400, "Kodak Portra 400", "KP400", "Kodak Portra 400 color negative film", 400, daylight, pro,
       base(data::portra400), midScale(data::portra400)},
      {ids::kodakPortra160, "Kodak Portra 160", "KP160", "Kodak Portra 160 color negative film", 160, daylight, pro,
       base(data::portra160), midScale(data::portra160)},
      {ids::kodakEktar100, "Kodak Ektar 100", "KE100", "Kodak Ektar 100 color negative film", 100, daylight, pro,
       base(data::ektar100), midScale(data::ektar100)},
      {ids::kodakVision50D, "Kodak Vision3 50D", "K50D", "Kodak Vision3 50D\nmotion picture film 5203/7203", 50,
       daylight, pro, base(data::vision50D), midScale(data::vision50D)},
      {ids::kodakVision500T, "Kodak Vision3 500T", "K500T", "Kodak Vision3 500T\nmotion picture film 5219/7219", 500,
       tungsten, pro, base(data::vision500T), midScale(data::vision500T)},
      {ids::fujicolorC200, "Fujicolor C200", "FC200", "Fujifilm Fujicolor C200\ncolor negative film (2022)", 200,
       daylight, consumer, base(data::gold200), midScale(data::gold200)},
      {ids::fujiSuperia200, "Fuji Superia 200", "FS200", "Fujifilm Fuji Superia 200\ncolor negative film", 200,
       daylight, consumer, base(data::superia200), midScale(data::superia200)},
      {ids::cinestill800T, "Cinestill 800T", "CS800T", "Cinestill 800T\n color negative film", 800, tungsten, pro,
       base(data::vision500T), midScale(data::vision500T)},
  };
}

// Searches in list order, so the first of any duplicate ids wins. The list must not be empty,
// since its front is the fallback. The result refers into the list, and the getters below copy it
// as they return. The kind only serves the warning's text.
template <class Profile>
const Profile& findOrFirst(const std::vector<Profile>& profiles, const std::string& id, std::string_view kind) {
  for (const Profile& profile : profiles) {
    if (profile.id == id) return profile;
  }
  // An unknown id isn't an error: the caller gets a usable profile, and only this message tells
  // that it is a different one.
  printLine("Warning: No such ", kind, " profile: ", id);
  return profiles.front();
}

}  // namespace

SystemProfileRegistry::SystemProfileRegistry()
    : illuminants(builtInIlluminants()), sensors(builtInSensors()), films(builtInFilms()) {}

std::shared_ptr<const SystemProfileRegistry> SystemProfileRegistry::instance() {
  // A function static is initialised once even if several threads call at the same time. The
  // registry is constructed here and passed on as a temporary, so make_shared needs no access to
  // the default constructor. The static holds a reference of its own, which keeps the registry
  // alive when callers drop theirs.
  static const auto registry = std::make_shared<const SystemProfileRegistry>(SystemProfileRegistry());
  return registry;
}

// Returns a copy, so changing it leaves the registry as it was.
Illuminant SystemProfileRegistry::getIlluminant(const std::string& id) const {
  return findOrFirst(illuminants, id, "illuminant");
}

Sensor SystemProfileRegistry::getSensor(const std::string& id) const { return findOrFirst(sensors, id, "sensor"); }

ColorNegativeFilm SystemProfileRegistry::getColorNegativeFilm(const std::string& id) const {
  return findOrFirst(films, id, "color negative film");
}

}  // namespace tonvella::profiles
