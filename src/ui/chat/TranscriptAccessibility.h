#pragma once

// Screen readers read the transcript, which paints its rows itself, through accessible
// interfaces: the transcript is a list, each message a list item, and each part of a row (a
// heading, a paragraph, code, a table, a link, the reasoning, a tool call's row, the
// statistics, an error, a button) a child with its role, its text and, for texts, the
// reading interface of Qt's own text views; buttons and links can be pressed.
#include "ui/cards/MessageRow.h"

#include <QUuid>

#include <functional>

class QAccessibleEvent;

class TranscriptView;

namespace TranscriptAccessibility {

// Installs the factory once (the transcript calls it when the first one is made).
void install();

// What the transcript did, for screen readers to be told: another chat shown, no chat, the
// list of messages changed, or anything else (a streamed piece, the run state).
enum class Change { chatShown, cleared, listChanged, updated };
void viewChanged(TranscriptView *view, Change change);

// The keyboard's mark moved to a part of a row (the press it stands for): a screen reader
// is told that this part has the focus now.
void focusMoved(TranscriptView *view, const QUuid &row, const MessageRow::Hit &hit);

// Also hands every event the transcript tells screen readers to `tap` (tests listen here:
// Qt drops the events while no reader listens).
void setTap(std::function<void(QAccessibleEvent *)> tap);

} // namespace TranscriptAccessibility
