/*
 * Checks that recognition settings get their defaults when the JSON omits them, and that changed
 * values survive being encoded and decoded. Decoded results are tested before use, so a failed
 * decode shows up as failed checks.
 */
#include "selftest/SelfTest.h"

#include "model/ModelsJson.h"

namespace SelfTest {

void checkRecognitionSettings(Runner &r)
{
    // A partial object with none of the recognition keys: it must decode, and each value checked
    // below can come only from a default.
    const auto s1 =
        ModelsJson::decodeSettings(QByteArrayLiteral("{\"theme\":\"dark\",\"fontSize\":15,\"agentMaxSteps\":7}"));
    // A failed decode gives an empty string here, which cannot equal the expected list.
    r.checkEqual(s1 ? s1->ocrLanguages : QString(), QStringLiteral("ru,en"),
                 QStringLiteral("settings: дефолтные языки OCR"));
    r.checkEqual(s1 ? std::optional(s1->ocrQuality) : std::nullopt, std::optional(OCRQuality::accurate),
                 QStringLiteral("settings: дефолтное качество"));
    r.checkEqual(s1 ? std::optional(s1->defaultRecognitionMode) : std::nullopt, std::optional(RecognitionMode::full),
                 QStringLiteral("settings: дефолтный режим"));
    r.checkEqual(s1 ? std::optional(s1->saveRecognizedMarkdown) : std::nullopt, std::optional(true),
                 QStringLiteral("settings: sidecar .md по умолчанию включён"));

    AppSettings s2;
    // Differs from the default, full, so a mode lost during saving would come back as full and
    // fail the comparison.
    s2.defaultRecognitionMode = RecognitionMode::shapes;
    s2.pdfMaxPages = 9;
    const auto back = ModelsJson::decodeSettings(ModelsJson::encodeSettings(s2));
    r.checkEqual(back ? std::optional(back->defaultRecognitionMode) : std::nullopt,
                 std::optional(RecognitionMode::shapes), QStringLiteral("settings: режим переживает сохранение"));
    r.checkEqual(back ? std::optional(back->pdfMaxPages) : std::nullopt, std::optional<qint64>(9),
                 QStringLiteral("settings: страницы PDF переживают сохранение"));
}

} // namespace SelfTest
