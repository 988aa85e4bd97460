/*
 * Turns the store's data into values for the bar without keeping or changing any state. menuRows
 * flattens the enabled providers and their models into one list, and transcript flattens a chat
 * into Markdown; both keep the order of their input. The menu's selected row is settled last, once
 * the other rows are in place.
 */
#include "ui/chat/TopBarModel.h"

#include "model/Text.h"

namespace TopBarModel {

QString modelTitle(const ModelInfo &model)
{
    QString title = model.id;
    // Whole thousands, the rest cut off: 131072 gives 131K and 8192 gives 8K.
    if (model.contextLength)
        title += QStringLiteral("  ·  ") + QString::number(*model.contextLength / 1000) + QLatin1Char('K');
    return title;
}

QList<MenuRow> menuRows(const MenuInputs &in)
{
    QList<MenuRow> rows;
    // An index rather than a pointer, because appending may move the rows; -1 means no row
    // matched.
    qsizetype selected = -1;
    for (const Provider &p : in.providers) {
        if (!p.enabled)
            continue;
        MenuRow header;
        header.kind = MenuRow::Kind::header;
        header.title = p.name;
        header.providerID = p.id;
        if (const auto online = in.online.constFind(p.id); online != in.online.constEnd())
            header.online = *online;
        rows.append(header);

        const auto note = [&](const char *text) {
            MenuRow row;
            row.kind = MenuRow::Kind::note;
            row.title = QString::fromUtf8(text);
            row.providerID = p.id;
            rows.append(row);
        };
        const auto list = in.models.constFind(p.id);
        if (in.loading.contains(p.id)) {
            // A list from an earlier refresh is not shown meanwhile.
            note(kLoadingModels);
        } else if (list != in.models.constEnd()) {
            // An empty list was loaded and held nothing; a provider with no list at all gets the
            // other note below.
            if (list->isEmpty())
                note(kNoModels);
            for (const ModelInfo &m : *list) {
                MenuRow row;
                row.kind = MenuRow::Kind::model;
                row.title = modelTitle(m);
                row.providerID = p.id;
                row.modelID = m.id;
                // The chat's own row; without a provider of its own, the last match.
                if (in.chatModel && m.id == *in.chatModel && (!in.chatProvider || *in.chatProvider == p.id))
                    selected = rows.size();
                rows.append(row);
            }
        } else {
            note(kModelsNotLoaded);
            // An optional without a value does not equal false, so a provider with no known
            // outcome gets no problem row.
            if (header.online == false && !in.problems.value(p.id).isEmpty()) {
                MenuRow problem;
                problem.kind = MenuRow::Kind::problem;
                problem.title = QString::fromUtf8(kOfflineBecause) + in.problems.value(p.id);
                problem.providerID = p.id;
                rows.append(problem);
            }
        }
        MenuRow separator;
        separator.kind = MenuRow::Kind::separator;
        rows.append(separator);
    }
    MenuRow refresh;
    refresh.kind = MenuRow::Kind::refresh;
    refresh.title = QString::fromUtf8(kRefreshModels);
    rows.append(refresh);
    MenuRow add;
    add.kind = MenuRow::Kind::addProvider;
    add.title = QString::fromUtf8(kAddProvider);
    rows.append(add);

    if (selected >= 0) {
        rows[selected].selected = true;
    } else {
        // Also reached while the chat's provider is disabled or loading, as its model rows are
        // then left out: a chat on "m1" shows "m1" here. Prepending shifts every index by one,
        // which is harmless only because no index is held in this branch.
        MenuRow placeholder;
        placeholder.kind = MenuRow::Kind::placeholder;
        placeholder.title = in.hasChat && in.chatModel ? *in.chatModel : QString::fromUtf8(kChooseModel);
        placeholder.selected = true;
        rows.prepend(placeholder);
    }
    return rows;
}

Transcript transcript(const Conversation &chat)
{
    Transcript t;
    QStringList entries;
    for (const ChatMessage &m : chat.messages) {
        // A message with no text still makes an entry if it called tools.
        const bool hasToolCalls = m.toolCalls && !m.toolCalls->isEmpty();
        if (m.content.isEmpty() && !hasToolCalls)
            continue;
        QString entry = QStringLiteral("### ");
        entry += m.role == Role::user ? QStringLiteral("Вопрос") : QStringLiteral("Ответ");
        if (m.modelID)
            entry += QStringLiteral(" (") + *m.modelID + QLatin1Char(')');
        entry += QLatin1Char('\n') + m.content;
        if (m.toolCalls) {
            for (const ToolCall &call : *m.toolCalls)
                entry += QStringLiteral("\n🔧 ") + call.name + QStringLiteral(": ") +
                         Text::graphemePrefix(call.arguments, 200);
        }
        entries.append(entry);
    }
    // Skipped messages are not counted: five messages, one of them blank, give 4.
    t.entries = int(entries.size());
    // The blank line above the dashes matters: in Markdown, dashes directly under text turn that
    // text into a heading.
    t.text = entries.join(QStringLiteral("\n\n---\n\n"));
    return t;
}

} // namespace TopBarModel
