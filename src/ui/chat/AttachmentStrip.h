#pragma once

#include "ui/ThemeWidgets.h"
#include "ui/chat/Attachments.h"

#include <QHash>
#include <QImage>
#include <QScrollArea>

#include <functional>

class IconButton;
class QHBoxLayout;

// One pending attachment above the composer: 46 × 46, its picture (or the document symbol
// for a PDF), a remove button and, when it will be recognised, the mode's badge.
class AttachmentChip final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentChip)

public:
    AttachmentChip(const PendingAttachment &attachment, QWidget *parent = nullptr);

    [[nodiscard]] QUuid attachmentID() const { return m_id; }
    [[nodiscard]] IconButton *removeButton() const { return m_remove; }
    // The mode's symbol, drawn at the bottom left while the file will be recognised.
    [[nodiscard]] bool hasBadge() const { return !m_badge.isEmpty(); }
    [[nodiscard]] QString badge() const { return m_badge; }
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    // The picture is still being decoded (a faint picture symbol stands in for it).
    [[nodiscard]] bool pictureLoading() const { return m_loading; }

    // Brings tooltip and badge in line with whether the file will be recognised.
    void setRecognized(const PendingAttachment &attachment, bool recognized);
    // Asks the thumbnail cache again (after it announced this path).
    void refreshPicture();

    static constexpr int kSide = 46;

Q_SIGNALS:
    void removeClicked(const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    QUuid m_id;
    QString m_path;
    bool m_pdf = false;
    QImage m_picture;
    bool m_loading = false;
    IconButton *m_remove = nullptr;
    QString m_badge;
};

// The row of chips above the composer, scrolling sideways; 50 high while it holds chips,
// 0 while it is empty. Chips of attachments that stay are kept, so adding one file to a
// full row builds one chip, not fifty.
class AttachmentStrip final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentStrip)

public:
    explicit AttachmentStrip(QWidget *parent = nullptr);

    using RecognizedRule = std::function<bool(const PendingAttachment &)>;
    void setAttachments(const QList<PendingAttachment> &attachments, const RecognizedRule &recognized);

    [[nodiscard]] QList<AttachmentChip *> chips() const;
    // 50 while it holds chips, else 0.
    [[nodiscard]] QSize sizeHint() const override;

    static constexpr int kHeight = 50;

Q_SIGNALS:
    void removeRequested(const QUuid &id);

private:
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QHash<QUuid, AttachmentChip *> m_chips;
    QList<QUuid> m_order;
};
