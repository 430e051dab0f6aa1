// Host side of the console printers: the text window, its colours and message boxes.
// The portable printers in console.cpp decide what is written; these only reach the host.
#pragma once

// Opens the host's text console with the given title; returns its output handle, or null
// when no console could be had.
void* conHostOpen(const char* title);
void conHostClose(void* handle);
void conHostSetTitle(void* handle, const char* title);
void conHostWrite(void* handle, const char* text);
// Ends a console line with the host's line ending.
void conHostEndLine(void* handle);

// Text attribute in the console's own encoding: bit 0 blue, 1 green, 2 red, 3 intense.
// Attribute 7 is the console's default colour.
void conHostSetAttribute(void* handle, unsigned attribute);

// A modal box with an OK button and no owner window; returns when it is closed.
void conHostMessageBox(const char* text, const char* caption);

#ifndef _WIN32
// The ANSI sequence that selects attribute on a terminal (the default one resets).
const char* conAnsiSequence(unsigned attribute);
#endif
