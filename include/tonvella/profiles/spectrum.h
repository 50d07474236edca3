#pragma once

#include <array>
#include <functional>
#include <vector>

#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// Any quantity that varies with wavelength, sampled every 10 nm from 360 to 790 nm. Arithmetic is sample by sample.
class Spectrum {
 public:
  static constexpr int sampleCount = 44;
  static constexpr int firstWavelength = 360;  ///< nm
  static constexpr int interval = 10;          ///< nm
  static constexpr int lastWavelength = firstWavelength + interval * (sampleCount - 1);
  using Samples = std::array<double, sampleCount>;

  /// Of sample k, in nm.
  static constexpr int wavelength(int k) { return firstWavelength + interval * k; }

  /// Samples a function of the wavelength in nm.
  template <class Function>
  static constexpr Spectrum sampled(const Function& function) {
    Spectrum result;
    for (int k = 0; k < sampleCount; ++k) result[k] = function(wavelength(k));
    return result;
  }

  constexpr Spectrum() = default;
  constexpr explicit Spectrum(double level) { samples.fill(level); }
  constexpr explicit Spectrum(const Samples& points) : samples(points) {}
  /// Any number of points but `sampleCount` throws a plain string.
  explicit Spectrum(const std::vector<double>& points);

  constexpr double& operator[](int k) { return samples[k]; }
  constexpr double operator[](int k) const { return samples[k]; }
  constexpr auto begin() { return samples.begin(); }
  constexpr auto begin() const { return samples.begin(); }
  constexpr auto end() { return samples.end(); }
  constexpr auto end() const { return samples.end(); }

  bool operator==(const Spectrum&) const = default;

  /// The function's value for each sample.
  template <class Function>
  Spectrum map(const Function& function) const {
    Spectrum result;
    for (int k = 0; k < sampleCount; ++k) result[k] = function(samples[k]);
    return result;
  }

  Spectrum operator+(const Spectrum& other) const { return combine(other, std::plus()); }
  Spectrum operator-(const Spectrum& other) const { return combine(other, std::minus()); }
  Spectrum operator*(const Spectrum& other) const { return combine(other, std::multiplies()); }
  /// 0 where the divisor is 0: a light tells nothing about wavelengths that it lacks.
  Spectrum operator/(const Spectrum& other) const {
    return combine(other, [](double a, double b) { return b == 0 ? 0 : a / b; });
  }
  Spectrum operator+(double offset) const {
    return map([offset](double sample) { return sample + offset; });
  }
  Spectrum operator*(double factor) const {
    return map([factor](double sample) { return sample * factor; });
  }

  /// The extremes skip NaN.
  double max() const;
  double min() const;
  double sum() const {
    double total = 0;
    for (const double sample : samples) total += sample;
    return total;
  }

 private:
  template <class Function>
  Spectrum combine(const Spectrum& other, const Function& function) const {
    Spectrum result;
    for (int k = 0; k < sampleCount; ++k) result[k] = function(samples[k], other[k]);
    return result;
  }

  Samples samples{};
};

/// Red, green and blue; cyan, magenta and yellow; or x̄, ȳ and z̄.
using SpectrumTriple = std::array<Spectrum, 3>;

inline Spectrum operator/(const Spectrum& spectrum, double divisor) {
  return spectrum.map([divisor](double sample) { return sample / divisor; });
}

/// The sum of a × b: the response of a sensitivity to a light, say.
inline double dot(const Spectrum& a, const Spectrum& b) { return (a * b).sum(); }

/// From at least one sample, 10 nm apart, starting at the given wavelength in nm. Level beyond the first and the last.
Spectrum spectrumFromSamples(int start, const std::vector<double>& samples);

/// {"start", "interval", "points"}.
void to_json(Json& json, const Spectrum& spectrum);
/// Reads only "points". With a warning, a wrong count leaves the spectrum as it was and a wrong type makes it 0.
void from_json(const Json& json, Spectrum& spectrum);

}  // namespace tonvella
