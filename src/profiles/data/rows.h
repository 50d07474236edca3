#pragma once

#include <array>

#include "tonvella/profiles/spectrum.h"

// The spectral tables have a row for each wavelength, which comes first, in nm.
namespace tonvella::data {

struct Row {
  int wavelength;
  double value;
};

struct TripleRow {
  int wavelength;
  double first;
  double second;
  double third;
};

/// A table on the grid of `Spectrum`.
template <class AnyRow>
using Table = std::array<AnyRow, Spectrum::sampleCount>;

template <class AnyRow>
constexpr Spectrum column(const Table<AnyRow>& table, double AnyRow::*field) {
  Spectrum result;
  for (int k = 0; k < Spectrum::sampleCount; ++k) {
    TONVELLA_EXPECT(table[k].wavelength == Spectrum::wavelength(k));
    result[k] = table[k].*field;
  }
  return result;
}

constexpr Spectrum spectrum(const Table<Row>& table) { return column(table, &Row::value); }

constexpr SpectrumTriple spectra(const Table<TripleRow>& table) {
  return {column(table, &TripleRow::first), column(table, &TripleRow::second), column(table, &TripleRow::third)};
}

}  // namespace tonvella::data
