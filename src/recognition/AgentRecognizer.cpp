/*
 * Adapts RecognitionService to the agent's DocumentRecognizer interface: a local path goes in, and
 * either an error or the result rendered as Markdown for the same mode comes out. The adapter
 * keeps no state between calls.
 */
#include "recognition/AgentRecognizer.h"

#include "recognition/RecognitionService.h"

#include <QUrl>

namespace {

class AgentRecognizer final : public AgentService::DocumentRecognizer {
public:
    [[nodiscard]] QStringList supportedExtensions() const override
    {
        // Sorted, so that the order does not depend on the service's own container.
        QStringList out = RecognitionService::supportedExtensions().values();
        out.sort();
        return out;
    }

    [[nodiscard]] QCoro::Task<AgentService::RecognizedDocument> recognize(QString path, RecognitionMode mode,
                                                                          AppSettings settings) override
    {
        const QUrl url = QUrl::fromLocalFile(path);
        // A named task, not a temporary inside co_await: GCC 12 mishandles those.
        QCoro::Task<RecognitionResult> running = RecognitionService::recognize(url, mode, settings);
        const RecognitionResult result = co_await std::move(running);
        AgentService::RecognizedDocument document;
        // After a failure only the error is filled in; the Markdown keeps its default value.
        document.error = result.error;
        if (!result.error)
            document.markdown = RecognitionService::markdown(result, mode);
        co_return document;
    }
};

} // namespace

std::shared_ptr<AgentService::DocumentRecognizer> makeAgentRecognizer()
{
    return std::make_shared<AgentRecognizer>();
}
