#include "platform/linux/object_table.h"

#include <mutex>
#include <unordered_map>

#include "platform/linux/spin_lock.h"

namespace platform::linux_face {
namespace {

struct Table {
  SpinLock lock;
  std::unordered_map<const void*, std::shared_ptr<Object>> objects;
};

// Never destroyed: threads that outlive main may still close handles.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

Object::~Object() = default;

void* RegisterObject(std::shared_ptr<Object> object) {
  void* handle = object.get();
  Table& table = TheTable();
  std::lock_guard guard(table.lock);
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> UnregisterObject(const void* handle, bool (*matches)(const Object&)) {
  Table& table = TheTable();
  std::lock_guard guard(table.lock);
  auto found = table.objects.find(handle);
  if (found == table.objects.end() || !matches(*found->second)) return nullptr;
  std::shared_ptr<Object> object = std::move(found->second);
  table.objects.erase(found);
  return object;
}

std::shared_ptr<Object> FindObject(const void* handle) {
  Table& table = TheTable();
  std::lock_guard guard(table.lock);
  auto found = table.objects.find(handle);
  return found == table.objects.end() ? nullptr : found->second;
}

}  // namespace platform::linux_face
