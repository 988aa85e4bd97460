#pragma once

#include "model/Models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class CancelToken;

// The agent's tools: their schemas and system prompt for the model, and the execution of
// one tool call. Stateless; every failure of a tool is a result text with status error.
namespace AgentService {

// What one tool call hands back to the model.
struct ToolOutcome {
    QString result;
    ToolStatus status = ToolStatus::ok;
    bool operator==(const ToolOutcome &) const = default;
};

// The question put to the user before a dangerous command runs. The chat window shows it
// as a warning dialog with kConfirmMessage, the whole command as plain text (never rich
// text, which could hide part of it) and the buttons kConfirmAllow and kConfirmDecline,
// the decline button being the default; closing the dialog or Escape declines. The dialog
// is window-modal and opened without a nested event loop; the task awaits its answer.
class Confirmation {
public:
    virtual ~Confirmation() = default;
    // True only when the user allowed the command.
    [[nodiscard]] virtual QCoro::Task<bool> confirmDangerous(QString command) = 0;
};

// Where nobody can answer (command-line modes, self tests): every dangerous command is declined.
class DecliningConfirmation final : public Confirmation {
public:
    [[nodiscard]] QCoro::Task<bool> confirmDangerous(QString command) override;
};

inline constexpr const char *kConfirmMessage = "Агент хочет выполнить потенциально опасную команду";
inline constexpr const char *kConfirmAllow = "Разрешить";
inline constexpr const char *kConfirmDecline = "Отклонить";

// What document recognition gives the recognize_image tool.
struct RecognizedDocument {
    std::optional<QString> error; // the recognition failed with this text
    QString markdown;             // the report of the recognised document
};

// Document recognition as the recognize_image tool uses it; the recognition library
// installs one. Runs its work off the calling thread.
class DocumentRecognizer {
public:
    virtual ~DocumentRecognizer() = default;
    // Lower-case file extensions without the dot.
    [[nodiscard]] virtual QStringList supportedExtensions() const = 0;
    [[nodiscard]] virtual QCoro::Task<RecognizedDocument> recognize(QString path, RecognitionMode mode,
                                                                    AppSettings settings) = 0;
};

// What a tool call may use besides its arguments and the settings. Every pointer may be
// null: no confirmation declines, no recognizer makes recognize_image fail, no token never
// cancels. The pointees must outlive the call.
struct ToolContext {
    Confirmation *confirmation = nullptr;
    DocumentRecognizer *recognizer = nullptr;
    const CancelToken *cancel = nullptr;
};

// Tool schemas in the OpenAI-compatible function form; "shell" first and only when allowed.
[[nodiscard]] QJsonArray toolSpecs(bool allowShell);

// The agent's system prompt for these settings (today's date included).
[[nodiscard]] QString systemPrompt(const AppSettings &settings);

// The folder the shell runs in and relative paths resolve against: the setting
// agentWorkDir when set, else the home folder, with "~" expanded.
[[nodiscard]] QString workDir(const AppSettings &settings);

// "~" and "~/…" become the home folder; any other relative path is taken inside `base`.
// An empty path stays empty.
[[nodiscard]] QString expandPath(const QString &path, const QString &base);

// Whether a command needs the user's consent before it runs: it may destroy data, write
// outside the work folder or into start-up and credential files, run code it does not show,
// take privileges, power off, change the firewall or boot, or could not be read. The
// one-argument form judges it for the default work folder, the home folder.
[[nodiscard]] bool looksDangerous(const QString &command);
[[nodiscard]] bool looksDangerous(const QString &command, const QString &workDir);

// Runs one tool call; never throws.
[[nodiscard]] QCoro::Task<ToolOutcome> execute(ToolCall call, AppSettings settings, ToolContext context);

// The file tools on their own, run on the calling thread (execute() runs them on a worker).
// Paths are resolved ("~", "..", symbolic links) before they are used; secret stores are
// never read and paths with control characters are refused.
[[nodiscard]] ToolOutcome readFile(const QJsonObject &args, const QString &base);
[[nodiscard]] ToolOutcome listDir(const QJsonObject &args, const QString &base);

// Where write_file would write: the path as its result names it, the file that path really
// reaches, and whether writing there needs the user's consent (outside the work folder, a
// start-up or credential file, a device). `refusal` is set when the call cannot write at all.
struct WritePlan {
    QString path;
    QString target;
    bool needsConsent = false;
    bool targetProtected = false; // a start-up or credential file or a secret store, by its name
    std::optional<ToolOutcome> refusal;
};
[[nodiscard]] WritePlan planWrite(const QJsonObject &args, const QString &base);
// The question put to the user before such a write.
[[nodiscard]] QString writeQuestion(const WritePlan &plan);
// Writes as planned; fails when the path has come to lead elsewhere since it was planned.
[[nodiscard]] ToolOutcome writeFile(const QJsonObject &args, const WritePlan &plan);

} // namespace AgentService
