#pragma once

// Screen readers read the transcript, which paints its rows itself, through accessible
// interfaces: the transcript is a list, each message a list item, and each part of a row (a
// heading, a paragraph, code, a table, a link, the reasoning, a tool call's row, the
// statistics, an error, a button) a child with its role, its text and, for texts, the
// reading interface of Qt's own text views; buttons and links can be pressed.
namespace TranscriptAccessibility {

// Installs the factory once (the transcript calls it when the first one is made).
void install();

} // namespace TranscriptAccessibility
