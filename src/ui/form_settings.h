// Saving and restoring a form's size and the values of its input controls in a settings file.
//
// Section: the form's object name. Keys: name + "_Width" and name + "_Height" (the outer size
// in pixels), then one key per control the form owns directly, in creation order, named by the
// control's object name. The properties are found through Qt's property system:
//
//   - the control's user property (the value Qt marks as the one the user edits) when it is
//     "value" (a number, written in its shortest form) or "text" (encoded on one line, see
//     EncodeSettingsText), else a declared "currentIndex" (an integer);
//   - then, independently, "checked" when the control's user property is "checked" and the
//     control is checkable, and a declared "collapsed", each as False or True.
//
// Several values of one control share its key, so the last one written stays. Push buttons
// (not checkable), a plain-text log pane (its user property is "plainText"), a progress bar
// and unnamed widgets store nothing. For the main window this gives exactly Form4_Width,
// Form4_Height, File1 and Dir1, in that order.
#pragma once

#include <filesystem>

#include "ui/settings_location.h"

class QWidget;

namespace binrepack {

// The settings file used for an empty location: see SettingsLocationFor, for this executable.
SettingsLocation DefaultSettingsLocation();
// An empty location means the default one.
SettingsLocation ResolveSettingsLocation(const SettingsLocation& location);

// Writes the keys above. Raises IniWriteError ("Unable to write to %s") on the first write
// that fails.
void SaveFormSettings(QWidget& form, const SettingsLocation& location);

// Reads the keys above and applies them in the same order; a missing file, section or key,
// a number that does not parse or a name that is neither False nor True leaves that value as
// it is. So does a width or height outside 1 to the size of the screen's available area: the
// form keeps the size it was designed with. A restored text of a control therefore fires its
// change signal before the controls created after it are restored.
void LoadFormSettings(QWidget& form, const SettingsLocation& location);

// The outer size (frame included) of a top-level widget.
int OuterWidth(const QWidget& form);
int OuterHeight(const QWidget& form);

// A restored outer size is applied in two steps: LoadFormSettings gives the form that size as
// it is, since the frame is not known before the window is on the screen; once a window
// manager has framed the window, this takes the frame off. Call it when the window has been
// shown and when it moves or is resized, until it returns true. Returns true at once when
// nothing is pending.
bool ApplyRestoredOuterSize(QWidget& form);
// True while a restored outer size waits for the frame.
bool RestoredOuterSizePending(const QWidget& form);

}  // namespace binrepack
