// RunPurge and StartPurge on Windows: the program started with
// CreateProcessW, its standard output the write end of a pipe, its standard
// error a temporary file.
//
// The stopped clock: the tests run under wine, with libfaketime preloaded
// into every wine process (CTest sets LD_PRELOAD for the test binary, and a
// wine process starts its children with its own Unix environment). A child
// cannot be given a FAKETIME of its own that way, so libfaketime reads the
// time from the file FAKETIME_TIMESTAMP_FILE names (StoppedClock): written
// before the program starts, removed when it has ended. While the file is there this
// process's clock stands still too; nothing here depends on it. On a
// Windows without wine there is no such clock, and a test that asks for one
// fails saying so.

#include "testing/purge_runs_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      static_cast<int>(wide.size()));
  return wide;
}

// A path the build wrote for the Unix side (/work/.../x.exe), as wine's
// Windows side names it; any other path as it is.
std::wstring WindowsPath(const std::string& path) {
  using DosName = wchar_t*(__cdecl*)(const char*);
  auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (path.empty() || path[0] != '/' || dosName == nullptr) return Wide(path);
  wchar_t* name = dosName(path.c_str());
  if (name == nullptr) return Wide(path);
  std::wstring windows = name;
  HeapFree(GetProcessHeap(), 0, name);
  return windows;
}

// The program's CR LF line ends as LF, which the tests compare.
std::string WithLineFeeds(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      ADD_FAILURE() << "a line end without CR: " << text;
    lines += text[i];
  }
  return lines;
}

}  // namespace

StoppedClock::StoppedClock(const std::vector<std::string>& prefix) {
  if (prefix.empty()) {
    ready = true;
    return;
  }
  const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
  if (prefix.size() != 3 || prefix[0] != "faketime" || prefix[1] != "-f") {
    ADD_FAILURE() << "on Windows RunPurge takes no prefix but FixedClock's";
  } else if (file == nullptr || std::getenv("LD_PRELOAD") == nullptr) {
    ADD_FAILURE() << "no way to stop the program's clock: run the Windows tests under wine "
                     "with libfaketime preloaded and FAKETIME_TIMESTAMP_FILE set, as CTest does";
  } else {
    path = WindowsPath(file);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    std::string clockText = prefix[2] + "\n";
    ready =
        handle != INVALID_HANDLE_VALUE &&
        WriteFile(handle, clockText.data(), static_cast<DWORD>(clockText.size()), &put, nullptr) &&
        put == clockText.size();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!ready) ADD_FAILURE() << "cannot write the clock file " << file;
  }
}

StoppedClock::~StoppedClock() {
  if (!path.empty()) DeleteFileW(path.c_str());
}

StartedPurge StartPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                        bool suspended) {
  StartedPurge run;
  std::vector<std::string> program = PurgeCommand();
  if (program.size() != 1) {
    ADD_FAILURE() << "a Windows test starts the program itself, with no launcher";
    return run;
  }
  std::wstring commandLine = L"\"" + WindowsPath(program[0]) + L"\"";
  for (const std::string& argument : arguments) commandLine += L" " + Wide(argument);

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE writeEnd;
  if (!CreatePipe(&run.output, &writeEnd, &inherited, 0)) std::abort();
  SetHandleInformation(run.output, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
  // A file, not a second pipe: read once the program has ended, it cannot
  // fill up while standard output is being read.
  wchar_t folder[MAX_PATH + 1], errorFile[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
      GetTempFileNameW(folder, L"swp", 0, errorFile) == 0)
    std::abort();
  HANDLE errors =
      CreateFileW(errorFile, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (errors == INVALID_HANDLE_VALUE) std::abort();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errors;
  PROCESS_INFORMATION process;
  std::wstring directory = WindowsPath(cwd);
  // Wine now and then fails a start with an internal error while many
  // processes start at once; that start is tried again.
  BOOL started = FALSE;
  for (int tried = 0; tried < 3 && !started; ++tried) {
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                             suspended ? CREATE_SUSPENDED : 0, nullptr, directory.c_str(), &startup,
                             &process);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(writeEnd);
  CloseHandle(nothing);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program[0] << ": error " << GetLastError();
    CloseHandle(run.output);
    CloseHandle(errors);
    run.output = nullptr;
    return run;
  }
  run.process = process.hProcess;
  run.thread = process.hThread;
  run.errors = errors;
  return run;
}

void ResumePurge(const StartedPurge& run) {
  if (run.thread != nullptr) ResumeThread(run.thread);
}

ProgramRun FinishPurge(StartedPurge& run) {
  ProgramRun finished;
  if (run.process == nullptr) return finished;
  char chunk[4096];
  DWORD got;
  while (ReadFile(run.output, chunk, sizeof chunk, &got, nullptr) && got > 0)
    finished.output.append(chunk, got);
  WaitForSingleObject(run.process, INFINITE);
  DWORD code;
  GetExitCodeProcess(run.process, &code);
  finished.exitStatus = static_cast<int>(code);
  SetFilePointer(run.errors, 0, nullptr, FILE_BEGIN);
  while (ReadFile(run.errors, chunk, sizeof chunk, &got, nullptr) && got > 0)
    finished.errorOutput.append(chunk, got);
  for (HANDLE* handle : {&run.output, &run.errors, &run.thread, &run.process}) {
    CloseHandle(*handle);
    *handle = nullptr;
  }
  finished.output = WithLineFeeds(finished.output);
  finished.errorOutput = WithLineFeeds(finished.errorOutput);
  TakeLastLine(&finished);
  return finished;
}

ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix) {
  StoppedClock clock(prefix);
  if (!clock.ready) return {};
  StartedPurge run = StartPurge(arguments, cwd);
  return FinishPurge(run);
}

std::string HostPathIn(const std::string& dir, const std::string& name) {
  return dir + "\\" + name;
}

std::string AdvisedIn(const std::string& dir, const std::string& words) {
  return "cd /d \"" + dir + "\" && swapwell-purge " + words + " " + HostPathIn(dir, "SWAPWELL.CFG");
}
