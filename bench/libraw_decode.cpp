// Prints the seconds in which LibRaw alone decodes a raw file, set up as the engine sets it up: the benchmark's unit.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include <libraw/libraw.h>

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const auto raw = std::make_unique<LibRaw>();
  libraw_output_params_t& parameters = raw->imgdata.params;
  parameters.output_bps = 16;
  parameters.output_color = 0;
  parameters.gamm[0] = parameters.gamm[1] = 1;
  parameters.no_auto_bright = 1;
  parameters.user_qual = 2;
  std::ranges::fill(parameters.user_mul, 1.0F);
  if (argc != 2 || raw->open_file(argv[1]) != 0 || raw->unpack() != 0 || raw->dcraw_process() != 0) return 1;

  const std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> image(raw->dcraw_make_mem_image(),
                                                                                            LibRaw::dcraw_clear_mem);
  std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << '\n';
  return image ? 0 : 1;
}
