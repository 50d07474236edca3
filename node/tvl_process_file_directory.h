#pragma once

#include <atomic>
#include <memory>

#include "tonvella/storage/process_file_directory.h"
#include "wrapper.h"

namespace tonvella::node {

/// The JavaScript class ProcessFileDirectory. index.d.ts describes its methods.
class TVLProcessFileDirectory final : public Wrapper<TVLProcessFileDirectory> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit TVLProcessFileDirectory(const Napi::CallbackInfo& info);

 private:
  using Call = const Napi::CallbackInfo&;

  void reload(Call info);
  Napi::Value hasChanged(Call info);
  Napi::Value listFiles(Call info);
  Napi::Value getProcessFile(Call info);
  Napi::Value getProcessFileProperties(Call info);
  void setProcessFileProperties(Call info);
  void applyProcessFileProperties(Call info);
  void adjustProcessFileAdjustment(Call info);
  void getImageTexture16F(Call info);
  void exportImageFile(Call info);
  void makeProcessFileWithAutoSettings(Call info);
  template <void (storage::ProcessFile::*Operation)(storage::Saving)>
  void changeOrientation(Call info);
  void revertFiles(Call info);
  Napi::Value applyAutoSettingsWithoutSaving(Call info);
  void shutdownQueues(Call info);

  /// Shared with the slot that sets it, which may still be running on another thread when this object is collected.
  const std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<storage::ProcessFileDirectory> directory;
  ScopedConnection changeConnection;
};

}  // namespace tonvella::node
