#pragma once

// The texts of the detail lines that errors carry (kuException::SetDetail):
// what was being done, on which file, and the operating system's own reason.

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The error the last failed system call of this thread left: errno on
// POSIX, GetLastError() on Windows. Read it before any other call.
int LastError();

// The operating system's own text for `error`, a value LastError() gave:
// strerror on POSIX, the system message on Windows (without its closing
// full stop and line end).
std::string ErrorText(int error);

// A name as a diagnostic shows it, so that it cannot pass for other words or
// another line: as it is, unless it is empty or has a space at its start or
// end (then in single quotes, a quote inside as '\'' ), or holds a control
// character such as a line break (then in the shell's $'...' form, with
// \n, \t, \r, \\, \' and \xHH). Pasted into a shell, either form gives the
// name back. Standard output never uses this: it shows names as they are.
std::string Quoted(std::string_view name);
// A text the user typed (an ID, a command name) as diagnostics show it: in
// double quotes, or in the $'...' form of Quoted() when it holds a control
// character.
std::string QuotedText(std::string_view text);

// "<doing> <path>: <reason>", for instance "cannot create out/file_7.dat:
// No space left on device", the path as Quoted() shows it. Without a
// reason, the system's text for the error the last failed call left. Gives
// the empty text, which makes no detail line, when there is no room for the
// text.
std::string Failure(std::string_view doing, std::string_view path) noexcept;
std::string Failure(std::string_view doing, std::string_view path,
                    std::string_view reason) noexcept;

// The texts one after the other, or the empty text when there is no room
// for them: for detail lines built from several pieces, such as numbers
// (std::to_string of a 32-bit number needs no storage of its own).
std::string Joined(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace platform
