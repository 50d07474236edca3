/*
 * Searches for the field values whose test print scores lowest. An optimizer lays out trial values
 * for one or two fields as a grid of cells, prints the grid into one framebuffer, scores the cells
 * and returns the winner's values. The adjuster runs these searches on a clone of the process, so
 * the trials leave the caller's process alone. It writes each result into the clone, where the
 * next search picks it up.
 */
#include "tonvella/pipeline/auto_adjuster.h"

#include <atomic>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "tonvella/core/histogram.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_writer.h"

namespace tonvella {
namespace {

// Cell k of a grid is drawn under key 1024 + k, so a grid of 32 by 32 cells uses the keys 1024 to
// 2047.
constexpr int firstCellMeshKey = 1024;

std::atomic<int> gridCounter;

// The sRGB step works in place, but on the new matrix, so logging doesn't alter the linear grid
// that is scored afterwards.
cv::Mat viewable(const cv::Mat& linearRGBA) {
  cv::Mat bgr;
  cv::cvtColor(linearRGBA, bgr, cv::COLOR_RGBA2BGR);
  linearToSRGB(bgr);
  return bgr;
}

}  // namespace

void assignValues(FieldValues& to, const FieldValues& values) {
  for (const auto& [name, value] : values) to[name] = value;
}

// weightMask is built from cellSize, so cellSize has to be declared before it in the class. With
// two fields the grid is 32 * 8 = 256 pixels square in approximate mode and 8 * 192 = 1536
// otherwise.
BaseOptimizer::BaseOptimizer(const TestPrinter& printer, SearchMode mode, std::vector<FieldDescription> fields,
                             const std::string& logName)
    : mode(mode),
      cellSize(mode == SearchMode::approximate ? 8 : 192),
      weightMask(gaussianWeightMask({cellSize, cellSize}, 1.0)),
      printer(printer),
      fields(std::move(fields)) {
  if (const std::string folder = visualLogFolder(); !folder.empty()) {
    logger = std::make_shared<VisualLogger>(folder, logName);
    logger->addImage(weightMask, "Weighted mask");
  }
}

std::vector<double> BaseOptimizer::candidates(const FieldDescription& field) const {
  const bool wholeRange = mode == SearchMode::approximate;
  // A fine search centres on the value that the process holds now. With a present value of 1 and a
  // coarse step of 0.7 it tries -0.4, 0, 0.4 and so on up to 2.4. The number of steps is even, so
  // the present value itself is not among them.
  const double present = printer.process->getFieldValue(field.name);
  const double low = wholeRange ? field.minimum : present - 2 * field.coarseStep;
  const double high = wholeRange ? field.maximum : present + 2 * field.coarseStep;
  const int steps = wholeRange ? 32 : 8;
  std::vector<double> values(steps);
  for (int i = 0; i < steps; ++i) values[i] = low + (high - low) * i / (steps - 1);
  return values;
}

/// The first field varies down the rows, and a second across the columns.
std::vector<BaseOptimizer::Trial> BaseOptimizer::planTrials() const {
  // With a single field, front and back are the same one; across is then a copy of down that goes
  // unused.
  TONVELLA_EXPECT(fields.size() == 1 || fields.size() == 2);
  const std::vector<double> down = candidates(fields.front());
  const std::vector<double> across = candidates(fields.back());
  const int steps = static_cast<int>(down.size());
  const int columns = fields.size() == 2 ? steps : 1;

  std::vector<Trial> trials(steps * columns);
  for (int k = 0; k < steps * columns; ++k) {
    // In a grid of 32 columns with cells of 8 pixels, trial 70 is in column 6 and row 2, so its
    // cell starts at (48, 16).
    trials[k].cell = {k % columns * cellSize, k / columns * cellSize, cellSize, cellSize};
    trials[k].values[fields[0].name] = down[k / columns];
    if (fields.size() == 2) trials[k].values[fields[1].name] = across[k % columns];
  }
  return trials;
}

/// The whole crop is squeezed into each cell. All cells go into one framebuffer, so that the GPU is waited for once.
cv::Mat BaseOptimizer::printGrid(const std::vector<Trial>& trials) const {
  GLRenderer& renderer = printer.renderer;
  // The last trial is the bottom right cell, so its corner gives the size of the grid.
  renderer.prepareFramebuffer(cv::Size(trials.back().cell.br()));
  renderer.setPrePassMode(PrePassMode::none);

  const cv::Size2d output = printer.outputSize;
  // Read from right to left: texture coordinates from 0 to 1 become picture pixels, then output
  // pixels, then pixels of a cell. The loop adds the cell's position and inverts the result.
  const Transform textureToCell = scaleTransform(cellSize / output.width, cellSize / output.height) *
                                  printer.transform * scaleTransform(printer.image.mat.cols, printer.image.mat.rows);
  int meshKey = firstCellMeshKey;
  for (const Trial& trial : trials) {
    // The renderer takes its settings from the process, so the values go in before each set-up.
    // Afterwards the process still holds the last trial's values, until the adjuster assigns the
    // best ones.
    assignValues(printer.process->fieldValues, trial.values);
    printer.process->setUpRenderer(printer.image.format, renderer);
    renderer.render(cornersOf(trial.cell), invertTransform(translationTransform(trial.cell.tl()) * textureToCell),
                    meshKey++, ColorSpace::sRGBLinear, true);
  }
  const Image gridImage = renderer.readFramebuffer();
  TONVELLA_EXPECT(gridImage.mat.depth() == CV_16F);
  return convertDepth(gridImage.mat, CV_16U);
}

FieldValues BaseOptimizer::optimize() {
  if (logger) logger->addHeading(mode == SearchMode::approximate ? "Approximate Mode" : "Fine Tune Mode");
  const std::vector<Trial> trials = planTrials();
  const cv::Mat grid = printGrid(trials);
  logGrid(grid);

  // A tie keeps the earlier trial, and a NaN score never wins because the comparison is false. If
  // no score is below the starting value, the first trial is returned.
  const Trial* best = &trials.front();
  double bestScore = std::numeric_limits<double>::max();
  for (const Trial& trial : trials) {
    const double trialScore = score(grid(trial.cell));
    if (trialScore < bestScore) {
      best = &trial;
      bestScore = trialScore;
    }
  }

  for (std::size_t i = 0; i < fields.size(); ++i) {
    printLine("Field ", i, ": ", fields[i].name, " set to ", best->values.at(fields[i].name));
  }
  printLine("Best cell ", best->cell.y / cellSize, ", ", best->cell.x / cellSize);
  printLine("Best score: ", bestScore);
  return best->values;
}

void BaseOptimizer::logPrint(const cv::Mat& print, const std::string& caption) const {
  if (logger) logger->addImage(viewable(print), caption);
}

void BaseOptimizer::logGrid(const cv::Mat& grid) const {
  // The counter is shared by all optimizers and atomic, so two grids of one run don't get the same
  // number, even from different threads.
  const int number = gridCounter++;
  logPrint(grid, "Grid");
  if (logger) saveImage({viewable(grid), ImageFormat(PixelOrder::bgr)}, "grid" + std::to_string(number) + ".jpg", 8);
}

ProcessAutoAdjuster::ProcessAutoAdjuster(const Process& process, GLRenderer& renderer, const Image& image,
                                         const Transform& transform, cv::Size outputSize)
    : printer{process.clone(), renderer, image, transform, outputSize} {
  assignValues(printer.process->fieldValues, printer.process->getInitialFieldValues(image.format));
  printLine("Image settings transform: ", transform);
}

// The value matters to the other search too: exposure is tried with whatever colour values the
// process holds, and the other way round.
void ProcessAutoAdjuster::resetToDefault(FieldId id) {
  const FieldDescription field = printer.process->getFieldDescriptionById(id);
  printer.process->fieldValues[field.name] = field.defaultValue;
}

double ProcessAutoAdjuster::autoExposure(SearchMode mode) {
  const FieldValues best = ExposureOptimizer(printer, mode).optimize();
  assignValues(printer.process->fieldValues, best);
  return best.at("exposure");
}

FieldValues ProcessAutoAdjuster::autoColor(SearchMode mode) {
  FieldValues best = ColorBalanceOptimizer(printer, mode).optimize();
  assignValues(printer.process->fieldValues, best);
  return best;
}

}  // namespace tonvella
