// A job's sources decoded on threads of their own into rasters made from
// their headers, each row told as it lands, so the map can be made and
// written from the top while the bottom is still being read: a GPU-ready
// file then takes about the decode's time, not the decode's and the
// encode's one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/recipe.h"
#include "engine/row_source.h"

namespace varnello::pack {

class InputsAsDecoded {
 public:
  // Null when a file's rows cannot be had as it is read
  // (image::raster_to_fill), when the map would read more of them than the
  // rows it makes (engine::rows_follow_inputs), or when the sources, held
  // to the end, and what the map's file needs beside them (`beside`, for
  // the map's size) would not fit the pack's budget.
  static std::unique_ptr<InputsAsDecoded> start(const std::vector<std::filesystem::path>& files,
                                                const engine::Recipe& recipe,
                                                const std::function<std::uint64_t(Size)>& beside);
  InputsAsDecoded(const InputsAsDecoded&) = delete;
  InputsAsDecoded& operator=(const InputsAsDecoded&) = delete;
  // Stops the decodes still running and waits for them.
  ~InputsAsDecoded();

  // In the files' order; a raster's rows are final once wait_for says so.
  const std::vector<engine::Input>& inputs() const { return inputs_; }
  // Waits until every file's first `rows` rows are in. Throws
  // InputsAsDecoded::Failed when a decode failed first.
  void wait_for(int rows);
  // Waits for every decode to end, then rethrows the first failure in the
  // files' order, if any.
  void finish();

  // What wait_for throws: the failure is the file's, finish() has it.
  struct Failed {};

 private:
  struct File;
  explicit InputsAsDecoded(std::vector<engine::Input> inputs);
  void stop();
  void join();

  std::vector<engine::Input> inputs_;
  std::vector<std::unique_ptr<File>> files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The fewest rows a waiter wants, or NONE_WANTED: a decode wakes the
  // waiters once it has them.
  static constexpr int NONE_WANTED = std::numeric_limits<int>::max();
  std::atomic<int> wanted_{NONE_WANTED};
  std::atomic<bool> stopped_{false};
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// A map's rows, each band once the inputs' rows under it are in. The map
// reads the same rows of its inputs as it makes (engine::rows_follow_inputs).
class RowsAsDecoded final : public engine::RowSource {
 public:
  RowsAsDecoded(const engine::RowSource& map, InputsAsDecoded& inputs) : map_(map), inputs_(inputs) {}
  Mode mode() const override { return map_.mode(); }
  Size size() const override { return map_.size(); }
  // Waits for the decodes, never for another call.
  void rows(int y0, int y1, std::uint8_t* out) const override {
    inputs_.wait_for(y1);
    map_.rows(y0, y1, out);
  }
  void wait_until(int rows) const override { inputs_.wait_for(rows); }

 private:
  const engine::RowSource& map_;
  InputsAsDecoded& inputs_;
};

}  // namespace varnello::pack
