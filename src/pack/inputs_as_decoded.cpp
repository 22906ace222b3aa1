/*
 * Decodes input files on one thread each, into rasters allocated beforehand, so that the caller
 * can use the top rows while the rest are still arriving. Each decode publishes its row count in
 * its File, and wait_for sleeps until every file has the rows asked for. finish joins the threads
 * and rethrows a decode's error; stop makes decodes quit at their next row.
 */
#include "pack/inputs_as_decoded.h"

#include <algorithm>

#include "image/filled_as_read.h"
#include "pack/memory_plan.h"

namespace varnello::pack {

namespace fs = std::filesystem;

namespace {

// What a decode throws once the run has stopped needing it.
struct Stopped {};

}  // namespace

struct InputsAsDecoded::File final : engine::RowSink {
  InputsAsDecoded* owner = nullptr;
  // Counts finished rows from the top, which holds only if rows arrive in order.
  std::atomic<int> rows{0};
  bool ended = false;  // under the owner's lock
  std::exception_ptr failure;

  void start(Mode, Size) override {}
  void row(int y, const std::uint8_t*) override {
    if (owner->stopped_.load()) throw Stopped{};
    // This store and the load of wanted_ below keep the default sequentially consistent order;
    // with a weaker one, decoder and waiter could miss each other.
    rows.store(y + 1);
    if (y + 1 >= owner->wanted_.load()) {
      const std::lock_guard<std::mutex> lock(owner->mutex_);
      // With 64 rows wanted, row 63 gets here. The reset spares later rows the lock until a waiter
      // asks again.
      owner->wanted_.store(NONE_WANTED);
      owner->changed_.notify_all();
    }
  }
};

InputsAsDecoded::InputsAsDecoded(std::vector<engine::Input> inputs) : inputs_(std::move(inputs)) {}

std::unique_ptr<InputsAsDecoded> InputsAsDecoded::start(const std::vector<fs::path>& files, const engine::Recipe& recipe,
                                                        const std::function<std::uint64_t(Size)>& beside) {
  std::vector<engine::Input> inputs;
  std::vector<Size> sizes;
  std::uint64_t held = 0;
  for (const fs::path& f : files) {
    Raster raster = image::raster_to_fill(f);
    if (raster.empty()) return nullptr;
    held += raster.byte_size() + raster.spare();
    sizes.push_back(raster.size());
    inputs.emplace_back(std::move(raster));
  }
  // Pointers are taken only now, as a growing vector would have moved its elements.
  std::vector<const engine::Input*> view;
  for (const engine::Input& in : inputs) view.push_back(&in);
  if (!engine::rows_follow_inputs(recipe, view)) return nullptr;
  if (held + beside(engine::recipe_size(recipe, sizes)) > PACK_MEMORY_BUDGET) return nullptr;

  std::unique_ptr<InputsAsDecoded> decoding(new InputsAsDecoded(std::move(inputs)));
  InputsAsDecoded& d = *decoding;
  // All Files exist before the first thread starts, because threads index files_ without a lock.
  for (std::size_t i = 0; i < files.size(); ++i) {
    d.files_.push_back(std::make_unique<File>());
    d.files_.back()->owner = &d;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    d.threads_.emplace_back([&d, i, path = files[i]] {
      File& file = *d.files_[i];
      try {
        image::fill_from_file(path, std::get<Raster>(d.inputs_[i]), file);
      } catch (const Stopped&) {
      } catch (...) {
        file.failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(d.mutex_);
      // Set after a failure too, or a waiter would sleep forever.
      file.ended = true;
      d.changed_.notify_all();
    });
  }
  return decoding;
}

InputsAsDecoded::~InputsAsDecoded() { stop(); }

void InputsAsDecoded::stop() {
  stopped_.store(true);
  join();
}

void InputsAsDecoded::join() {
  for (std::jthread& t : threads_) {
    // finish may already have joined, before the destructor does so again.
    if (t.joinable()) t.join();
  }
}

void InputsAsDecoded::wait_for(int rows) {
  // Rows already in need no lock.
  const auto in = [&](const File& file) { return file.rows.load() >= rows; };
  if (std::all_of(files_.begin(), files_.end(), [&](const auto& f) { return in(*f); })) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const auto& file : files_) {
    while (!in(*file) && !file->ended) {
      // Said before the rows are looked at again: the decode that stores
      // them looks at this after, so one of the two sees the other.
      if (rows < wanted_.load()) wanted_.store(rows);
      if (in(*file)) break;
      changed_.wait(lock);
    }
    // The decode ended short of these rows; finish rethrows the cause.
    if (!in(*file)) throw Failed{};
  }
}

void InputsAsDecoded::finish() {
  join();
  for (const auto& file : files_) {
    // Read without the lock, which is sound once the threads are joined.
    if (file->failure) std::rethrow_exception(file->failure);
  }
}

}  // namespace varnello::pack
