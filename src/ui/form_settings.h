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

class QWidget;

namespace binrepack {

// The settings file used for an empty path: see SettingsPathFor, for this executable.
std::filesystem::path DefaultSettingsPath();

// Writes the keys above. Raises IniWriteError ("Unable to write to %s") on the first write
// that fails.
void SaveFormSettings(QWidget& form, const std::filesystem::path& ini_path);

// Reads the keys above and applies them in the same order; a missing file, section or key,
// a number that does not parse or a name that is neither False nor True leaves that value as
// it is. A restored text of a control therefore fires its change signal before the controls
// created after it are restored.
void LoadFormSettings(QWidget& form, const std::filesystem::path& ini_path);

// The outer size (frame included) of a top-level widget.
int OuterWidth(const QWidget& form);
int OuterHeight(const QWidget& form);

// Applies a restored outer size once the window's frame is known: call it when the window
// has been shown. Does nothing when LoadFormSettings restored no size.
void ApplyRestoredOuterSize(QWidget& form);

}  // namespace binrepack
