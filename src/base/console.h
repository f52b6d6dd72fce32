// Every byte the program writes to the terminal goes through here: status lines on standard
// output, time-stamped logger lines on standard error, and the NO_COLOR rule.
#pragma once

#include <string>
#include <string_view>

namespace kelvoran {

// Exit statuses; only the entry point turns them into the process status.
// kExitNotUpToDate: status -exitCode found a pending or unusable migration.
enum ExitStatus : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitNotUpToDate = 3 };

enum class Tag { Error, Done, Success, Running, Info };

// Default: colour unless NO_COLOR is set to a non-empty value or TERM is "dumb" (read once).
// Always and Never override both; Auto also needs standard output to be a terminal.
enum class ColorChoice { Default, Always, Never, Auto };
void setColorChoice(ColorChoice choice);
bool colorEnabled();

// "\x1b[97m[" + colour + tag + "\x1b[97m] " + message + "\x1b[0m", without a line end.
// With resetAtEnd false the final "\x1b[0m" is left off (one message of the program has none).
// Without colour: "[" + tag + "] " + message.
std::string statusLine(Tag tag, std::string_view message, bool resetAtEnd = true);

// Standard output, buffered; flushOut() is called where a user waits for the line.
void print(std::string_view text);                    // as it is
void printLine(std::string_view text);                // followed by "\n"
void printStatus(Tag tag, std::string_view message);  // statusLine + "\n"
void flushOut();

// While on, print, printLine and printStatus write to standard error instead, so standard
// output carries one document alone (plan -format=sql), written with printDocument.
void setStandardOutputReserved(bool reserved);
void printDocument(std::string_view text);

// Standard error: "YYYY/MM/DD HH:MM:SS " + message + "\n". Standard output is flushed first so
// the two streams interleave in the order the lines were produced.
void logLine(std::string_view message);

// Plain line on standard error (no time stamp), e.g. option errors and the usage text.
void printErrorLine(std::string_view text);

// From now on every byte written to either stream shows `secret` as "***": the value of a
// secret-named variable, wherever a statement or a database message would repeat it.
void maskInOutput(std::string secret);

enum class Stream { Out, Err };

// Text from outside (file names, statements, database messages) as it is to be shown on
// `stream`: when the stream is a terminal, control characters other than tab and line feed
// (C1 controls and bytes that are not UTF-8 included) are shown escaped, "\x1b", so a file
// cannot move the cursor, erase lines or set the window title. To a pipe or a file the text
// goes byte for byte.
std::string shown(std::string_view text, Stream stream = Stream::Out);

// The terminal form of shown(), whatever the stream.
std::string escapeControlCharacters(std::string_view text);

}  // namespace kelvoran
