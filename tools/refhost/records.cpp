/*
 * Translates the driver's log records into the calls the step checker compares, and counts the
 * requests among them. The conversions look up each record's file id in a map that Remember fills,
 * so a handle has to be noted before its records are converted; until then it comes out as
 * kUnknownHandle.
 */
#include "tools/refhost/records.h"

#include <iterator>

#include "model/step.h"

namespace refhost {
namespace {

constexpr uint32_t kFileSynchronousIoNonalert = 0x20;
constexpr int64_t kFileFlagOverlapped = 0x40000000;

// CreateFileA's disposition for the one the driver sees; 0 when it sees none (Wine passes none).
int64_t Disposition(uint32_t nt) {
  // FILE_SUPERSEDE, FILE_OPEN, FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE, FILE_OVERWRITE_IF
  static const int64_t kWin32[] = {-1, 3, 1, 4, 5, 2};
  // FILE_OPEN_IF (3) gives 4, OPEN_ALWAYS; a number past the table, say 7, gives 107, which no
  // CreateFileA disposition equals.
  return nt < 6 ? kWin32[nt] : 100 + nt;
}

uint32_t HandleOf(uint32_t file_id, const FileHandles& files) {
  auto it = files.find(file_id);
  return it == files.end() ? kUnknownHandle : it->second.handle;
}

}  // namespace

void Remember(FileHandles* files, uint32_t file_id, uint32_t handle, int board) {
  for (auto it = files->begin(); it != files->end();) {
    // Entries with kUnknownHandle stay, since several files can share that placeholder.
    it = it->second.handle == handle && handle != kUnknownHandle ? files->erase(it) : std::next(it);
  }
  (*files)[file_id] = File{handle, board};
}

bool FileOf(const FileHandles& files, uint32_t handle, uint32_t* file_id, int* board) {
  for (const auto& f : files) {
    if (f.second.handle != handle) continue;
    *file_id = f.first;
    *board = f.second.board;
    return true;
  }
  return false;
}

model::Seen SeenOf(const EmuRecord& r, const FileHandles& files) {
  const uint32_t handle = HandleOf(r.file_id, files);
  switch (r.kind) {
    case EMU_RECORD_OPEN: {
      // A failed open reports kInvalid whatever the map holds for its file id.
      model::Seen s =
          model::Seen::Open(model::DeviceName(r.board), r.status == 0 ? handle : model::kInvalid);
      s.share = r.share;
      // The disposition sits in the top byte: options 0x03000020 give 3, hence 4, and the 0x20 bit
      // makes the flags 0.
      s.disposition = Disposition(r.options >> 24);
      s.flags = (r.options & kFileSynchronousIoNonalert) ? 0 : kFileFlagOverlapped;
      return s;
    }
    case EMU_RECORD_REQUEST: {
      model::Seen s =
          model::Seen::Request(handle, r.request, r.status == 0 ? r.information : 0, r.response);
      s.code = r.code;
      s.in_size = r.in_size;
      s.out_size = r.out_size;
      return s;
    }
    case EMU_RECORD_CLOSE:
      return model::Seen::Close(handle);
    default: {
      // Close serves only to carry the handle; the kind is replaced at once.
      model::Seen s = model::Seen::Close(handle);
      s.kind = model::Seen::kOther;
      s.major = r.major;
      return s;
    }
  }
}

std::vector<model::Seen> SeenOf(const std::vector<EmuRecord>& records, const FileHandles& files) {
  std::vector<model::Seen> seen;
  for (const EmuRecord& r : records)
    seen.push_back(SeenOf(r, files));
  return seen;
}

size_t Requests(const std::vector<EmuRecord>& records) {
  size_t n = 0;
  for (const EmuRecord& r : records)
    n += r.kind == EMU_RECORD_REQUEST;
  return n;
}

size_t Faulty(const std::vector<EmuRecord>& records) {
  size_t n = 0;
  // A request that has both a fault and a failing status counts once.
  for (const EmuRecord& r : records)
    n += r.kind == EMU_RECORD_REQUEST && (r.faults != 0 || r.status != 0);
  return n;
}

}  // namespace refhost
