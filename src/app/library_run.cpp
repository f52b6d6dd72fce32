// The C++ API of kelvoran.hpp: a command runs as the command line runs it, with the same
// settings checks, the same dispatch and the same exit statuses, but its lines silenced and its
// events collected into the Outcome (and passed to the program's callback as they happen).
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/dispatch.h"
#include "app/settings.h"
#include "base/console.h"
#include "base/text.h"
#include "kelvoran/kelvoran.hpp"
#include "runner/run_events.h"

namespace kelvoran::api {
namespace {

namespace fs = std::filesystem;

// The field of Config that `name` names, ignoring letter case, or nullptr.
std::string* configField(Config& config, std::string_view name) {
  std::string* found = nullptr;
  // Fields of another type are dropped at compile time, since their address could not be stored in
  // `found`. The first match wins.
  Config::fields(config, [&](std::string_view field, auto& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      if (found == nullptr && equalsIgnoringAsciiCase(field, name)) found = &value;
    }
  });
  return found;
}

// A missing key and a value that is not a string both give an empty string, so callers need not
// test for either.
std::string text(const RunEvent& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The typed views of the events a caller most often wants.
void addTyped(const RunEvent& event, Outcome& outcome) {
  // Other kinds get no typed view; they reach the caller as JSON text only.
  const std::string kind = text(event, "event");
  if (kind == "migration") {
    MigrationOutcome m{text(event, "file"),    text(event, "version"), text(event, "direction"),
                       text(event, "outcome"), text(event, "effect"),  text(event, "error")};
    // The type is tested first because get throws on a value of the wrong type. Without a usable
    // number the member keeps its default.
    if (event.contains("statements") && event["statements"].is_number()) {
      m.statements = event["statements"].get<int>();
    }
    if (event.contains("ms") && event["ms"].is_number()) {
      m.milliseconds = event["ms"].get<double>();
    }
    // contains has to come first: on a const object, operator[] requires that the key exists.
    m.repeatable = event.contains("repeatable") && event["repeatable"].is_boolean() &&
                   event["repeatable"].get<bool>();
    outcome.migrations.push_back(std::move(m));
  } else if (kind == "finding") {
    outcome.findings.push_back({text(event, "severity"), text(event, "file"),
                                text(event, "version"), text(event, "rule"), text(event, "message"),
                                text(event, "saferForm")});
  }
}

// Routes the console and the events to one Outcome for as long as it lives.
class Capture {
 public:
  // The listener refers to `callback` and to this object, so both have to stay in place while the
  // Capture lives. That is also why it cannot be copied.
  Capture(Outcome& outcome, const std::function<void(const std::string&)>& callback)
      : outcome_(outcome) {
    setStatusLinesSilenced(true);
    setLogSink([this](std::string_view line) { logged_.emplace_back(line); });
    setEventListener([this, &callback](const RunEvent& event) {
      // Serialized once: the callback sees the text before the outcome does, and the string is
      // moved into the list last because the callback needs it intact.
      std::string json = event.dump();
      if (callback) callback(json);
      addTyped(event, outcome_);
      outcome_.events.push_back(std::move(json));
    });
  }
  // Detaches the hooks before the members they write to are destroyed, also when an exception ends
  // the command.
  ~Capture() {
    setEventListener({});
    setLogSink({});
    setStatusLinesSilenced(false);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // What the command said went wrong: the error's own message, else the lines it logged.
  std::string errorText(const Error& error) const {
    // Some errors carry only a status because their text was logged already; then the logged lines
    // are joined, one to a line.
    if (!error.message.empty()) return error.message;
    return joinText(logged_, "\n");
  }

 private:
  Outcome& outcome_;
  std::vector<std::string> logged_;
};

}  // namespace

// Kept behind a pointer, so moving a Run hands over the document directory and the destructor
// below runs for one owner only.
struct Run::State {
  bool readEnvironment = false;
  Config given;                       // the fields set, as options would set them
  std::string url;                    // "Url": the database in one value, as -url
  std::optional<fs::path> documents;  // the private directory of added documents
  std::function<void(const std::string&)> callback;
  std::string lastError;

  ~State() {
    std::error_code ignored;
    // Deletes the directory with its documents. The error_code overload reports failures without
    // throwing, since an exception leaving a destructor would end the program.
    if (documents) fs::remove_all(*documents, ignored);
  }
};

Run::Run(bool readEnvironment) : state_(std::make_unique<State>()) {
  state_->readEnvironment = readEnvironment;
}
// Defaulted here, where State is complete; unique_ptr needs the full type to delete it.
Run::~Run() = default;
// The source is left with a null state_, so afterwards it may only be destroyed or assigned to.
Run::Run(Run&&) noexcept = default;
Run& Run::operator=(Run&&) noexcept = default;

bool Run::set(const std::string& field, const std::string& value) {
  // Tested before the fields and stored apart, because settingsFromFields takes the URL as an
  // argument of its own.
  if (equalsIgnoringAsciiCase(field, "Url")) {
    state_->url = value;
    return true;
  }
  std::string* target = configField(state_->given, field);
  if (target == nullptr) {
    state_->lastError = "\"" + field + "\" is no setting (the configuration file's field names)";
    return false;
  }
  *target = value;
  return true;
}

bool Run::addDocument(const std::string& name, const std::string& bytes) {
  // The name is appended to the private directory, so it has to stay a single plain component:
  // "1.sql" passes, while "a/1.sql" and ".." would lead elsewhere.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    state_->lastError = "\"" + name + "\" is not a file name";
    return false;
  }
  std::error_code error;
  // The directory is made for the first document and reused for later ones. A Run without
  // documents creates none and keeps its configured migration directory.
  if (!state_->documents) {
    std::string pattern = (fs::temp_directory_path(error) / "kelvoran-documents.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `pattern` has to be writable and
    // afterwards holds the real path.
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
      state_->lastError = "cannot make a directory for the documents";
      return false;
    }
    // Set only once the directory exists, since State's destructor deletes whatever path is stored
    // here.
    state_->documents = pattern;
  }
  // Truncating means a document added again under the same name replaces the earlier one.
  std::ofstream file(*state_->documents / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test below, because buffered bytes may fail to reach the disk only at this
  // point, for instance when it is full.
  file.close();
  if (!file) {
    state_->lastError = "cannot keep the document " + name;
    return false;
  }
  return true;
}

void Run::onEvent(std::function<void(const std::string&)> callback) {
  state_->callback = std::move(callback);
}

const std::string& Run::lastError() const { return state_->lastError; }

Outcome Run::command(std::vector<std::string> words) {
  Outcome outcome;
  // Declared after `outcome`, which it refers to, so it is destroyed first.
  Capture capture(outcome, state_->callback);
  // A copy, so the overrides below do not stick to the Run and it can serve further commands.
  Config given = state_->given;
  // Added documents take precedence over a migration directory that was set as a field.
  if (state_->documents) given.MigrationDirectory = state_->documents->string() + "/";
  // Messages are read by programs, not terminals.
  given.Color = "never";
  Result<Settings> settings =
      settingsFromFields(std::move(given), state_->url, state_->readEnvironment, std::move(words));
  // A settings error and a failed command meet in one Status, so both are reported the same way
  // below; with bad settings the command does not start.
  Status run = settings ? runCommand(*settings, "kelvoran") : std::move(settings).error();
  if (!run) {
    outcome.exitStatus = run.error().status;
    outcome.error = capture.errorText(run.error());
    // Sent while `capture` is still listening, so the error reaches the callback too and becomes
    // the last entry of the outcome's events.
    emitEvent("error", {{"message", outcome.error}, {"exit", outcome.exitStatus}});
  }
  return outcome;
}

Outcome Run::create() { return command({"create"}); }

Outcome Run::up(const std::vector<std::string>& versions) {
  std::vector<std::string> words{"up"};
  // The versions follow the command word in the order given; with none, "up" stands alone.
  words.insert(words.end(), versions.begin(), versions.end());
  return command(std::move(words));
}

// The count travels as text, as if typed: down(2) runs "down 2".
Outcome Run::down(int steps) { return command({"down", std::to_string(steps)}); }

Outcome Run::redo(const std::vector<std::string>& versions) {
  std::vector<std::string> words{"redo"};
  words.insert(words.end(), versions.begin(), versions.end());
  return command(std::move(words));
}

Outcome Run::status() { return command({"status"}); }

Outcome Run::plan(const std::vector<std::string>& words) {
  std::vector<std::string> all{"plan"};
  // Options of the command can be among the words: "-offline" and "up" run as "plan -offline up".
  all.insert(all.end(), words.begin(), words.end());
  return command(std::move(all));
}

Outcome Run::check() { return command({"check"}); }

Outcome Run::verify(const std::vector<std::string>& versions) {
  std::vector<std::string> words{"verify"};
  words.insert(words.end(), versions.begin(), versions.end());
  return command(std::move(words));
}

Outcome Run::mark(const std::vector<std::string>& words) {
  std::vector<std::string> all{"mark"};
  // The words are not checked here; mark's own parsing accepts or refuses them, and a refusal
  // comes back in the Outcome.
  all.insert(all.end(), words.begin(), words.end());
  return command(std::move(all));
}

std::string version() { return KELVORAN_VERSION; }

}  // namespace kelvoran::api
