#include "virtual-board/usbuart-emu/recording_file.h"

#include "common/error_text.h"
#include "version.h"
#include "virtual-board/usbuart-emu/file_name.h"
#include "virtual-board/usbuart-emu/output_file.h"

namespace virtual_board {
namespace {

// The files' names are UTF-8 in the portable code (messages show them with ShownUtf8).
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string Words(uint32_t error) { return host::ErrorText(error); }

size_t WriteAt(void* context, size_t file, uint64_t offset, const char* bytes, size_t size,
               uint32_t* error) {
  HANDLE h = static_cast<Recorder*>(context)->files[file];
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD n = 0;
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
      !WriteFile(h, bytes, static_cast<DWORD>(size), &n, nullptr)) {
    *error = GetLastError();
  } else if (n != size) {
    *error = ERROR_DISK_FULL;  // short, without an error
  }
  return n;
}

void Cut(void* context, size_t file, uint64_t size) {
  HANDLE h = static_cast<Recorder*>(context)->files[file];
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

void CloseAll(Recorder* r) {
  for (HANDLE h : r->files) {
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  r->files.clear();
}

// The Linux path of a file, for GTKWave, which runs there; its name alone when Wine gives none.
std::string UnixPath(const std::wstring& full) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  char* unix_path = to_unix ? to_unix(full.c_str()) : nullptr;
  if (!unix_path) return BaseName(Utf8(full));
  const std::string path = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return path;
}

// Creates `name`, or says why not, as every file usbuart-emu writes is created.
HANDLE Create(const std::string& name, bool replace, std::string* said) {
  const std::wstring wide = Wide(name);
  OutputFile opened;
  OpenOutput(std::u16string(wide.begin(), wide.end()), replace, "record into", &opened, said);
  return opened.handle;
}

}  // namespace

bool StartRecording(Recorder* r, const std::wstring& file, bool replace,
                    const std::vector<int>& boards, bool numbers, uint64_t start,
                    std::string* said) {
  const std::u16string full16 = FullPathOf(std::u16string(file.begin(), file.end()));
  const std::wstring full(full16.begin(), full16.end());
  const std::string path = Utf8(full);
  std::vector<std::string> names = RecordingFiles(path, boards, numbers);
  const std::string save = SaveFileName(path);
  std::vector<std::string> made;
  auto give_up = [&] {
    CloseAll(r);
    r->writer = Writer{};
    for (const std::string& name : made)
      DeleteFileW(Wide(name).c_str());
    return false;
  };
  names.push_back(save);  // the last, after the recording's own files
  for (const std::string& name : names) {
    HANDLE h = Create(name, replace, said);
    if (h == INVALID_HANDLE_VALUE) return give_up();
    made.push_back(name);
    r->files.push_back(h);
  }
  names.pop_back();
  if (!BeginWriting(&r->writer, FileCalls{&WriteAt, &Cut, r}, &Words, names, boards, numbers, start,
                    BROVANT_VERSION_TEXT, GetTickCount(), said)) {
    return give_up();
  }
  // GTKWave's view, whole, once.
  const std::string text = SaveFile(boards, numbers, UnixPath(full));
  uint32_t error = 0;
  if (WriteAt(r, names.size(), 0, text.data(), text.size(), &error) != text.size()) {
    *said = "usbuart-emu: cannot record into " + ShownUtf8(save) + ": " + host::ErrorText(error);
    return give_up();
  }
  FlushFileBuffers(r->files.back());
  CloseHandle(r->files.back());
  r->files.pop_back();
  *said = RecordingSaid(r->writer, ShownUtf8(save));
  return true;
}

bool KeepRecording(Recorder* r, uint64_t read, std::string* said) {
  if (!WriteDue(r->writer, GetTickCount()) || WriteOut(&r->writer, read, GetTickCount(), said)) {
    return true;
  }
  CloseAll(r);
  return false;
}

std::string StopRecording(Recorder* r, uint64_t time) {
  const std::string said = EndWriting(&r->writer, time, GetTickCount());
  CloseAll(r);
  return said;
}

}  // namespace virtual_board
