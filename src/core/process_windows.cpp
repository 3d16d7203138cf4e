// Windows process runner: CreateProcessW with the program looked up on PATH (".exe" added when
// the name has no extension), anonymous pipes for the output, NUL for standard input.
#include <windows.h>

#include <thread>

#include "core/process.h"
#include "core/win32.h"

namespace tessaly::core {
namespace {

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line.push_back(c);
  }
  line.append(slashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  appendQuoted(line, Widen(program));
  for (const std::string& a : args) {
    line.push_back(L' ');
    appendQuoted(line, Widen(a));
  }
  return line;
}

// Owns one handle.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose write end the child inherits.
Status makePipe(Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0))
    return Fail(WinError("pipe", ::GetLastError()));
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  return {};
}

HANDLE openNul(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Starts program with the given standard handles (inherited), returning its process handle.
Result<HANDLE> start(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                     HANDLE out, HANDLE err, DWORD flags) {
  std::wstring line = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  HANDLE inherit[3] = {in, out, err};
  // Only these three handles reach the child.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrBuf(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof six;
  bool useList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                 ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                             sizeof inherit, nullptr, nullptr);
  if (useList) six.lpAttributeList = attrs;
  const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                   flags | (useList ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                   nullptr, &six.StartupInfo, &pi);
  const DWORD e = ::GetLastError();
  if (useList) ::DeleteProcThreadAttributeList(attrs);
  if (!ok) return Fail(WinError("start " + program, e));
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Reads h to its end into sink.
void readAll(HANDLE h, std::string& sink) {
  char buf[8192];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
}

}  // namespace

Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args) {
  Handle outRead, outWrite, errRead, errWrite;
  if (auto st = makePipe(outRead, outWrite); !st) return Fail(st.error());
  if (auto st = makePipe(errRead, errWrite); !st) return Fail(st.error());
  Handle nul(openNul(false));
  auto proc = start(program, args, nul.h, outWrite.h, errWrite.h, CREATE_NO_WINDOW);
  // Our copies of the write ends must go, or the reads below would never see end of file.
  outWrite.Close();
  errWrite.Close();
  if (!proc) return Fail(proc.error());
  Handle process(*proc);
  ProcessResult res;
  std::thread errReader([&] { readAll(errRead.h, res.err); });
  readAll(outRead.h, res.out);
  errReader.join();
  ::WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.h, &code)) {
    return Fail(WinError("wait for " + program, ::GetLastError()));
  }
  res.exitStatus = static_cast<int>(code);
  return res;
}

Status StartDetached(const std::string& program, const std::vector<std::string>& args) {
  Handle in(openNul(false)), out(openNul(true)), err(openNul(true));
  auto proc = start(program, args, in.h, out.h, err.h, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!proc) return Fail(proc.error());
  ::CloseHandle(*proc);
  return {};
}

}  // namespace tessaly::core
