// The emulated board's log as the step checker sees it: each record a call that reached the
// driver, named by the handle it was made on. The driver knows a handle only by its file id; the
// host tells which handle each file id is (the library's, from the area its SimStart filled, or
// one of the host's own).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "model/check.h"
#include "virtual-board/driver/protocol.h"

namespace refhost {

// A handle whose number the host does not know (a file id it never saw opened).
constexpr uint32_t kUnknownHandle = 0;

struct File {
  uint32_t handle;
  int board;
};
using FileHandles = std::map<uint32_t, File>;  // the driver's file id -> the handle it is

// Notes that the driver's file `file_id` is `handle` on `board`. A handle's number names one
// object at a time, so the earlier file ids that had the number are history.
void Remember(FileHandles* files, uint32_t file_id, uint32_t handle, int board);
// The driver's id of a handle's file, and its board; false when none is known.
bool FileOf(const FileHandles& files, uint32_t handle, uint32_t* file_id, int* board);

model::Seen SeenOf(const EmuRecord& record, const FileHandles& files);
std::vector<model::Seen> SeenOf(const std::vector<EmuRecord>& records, const FileHandles& files);

// Of the records, the board requests, and those a fault hit or that failed.
size_t Requests(const std::vector<EmuRecord>& records);
size_t Faulty(const std::vector<EmuRecord>& records);

}  // namespace refhost
