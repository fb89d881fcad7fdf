#include "ui/form_settings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/ini_file.h"
#include "ui/settings_location.h"
#include "ui/settings_text.h"

namespace binrepack {

namespace {

// Dynamic properties holding a restored outer size until the frame is known, and the size the
// form was given meanwhile (when it changes, the user resized the window: the wait is over).
constexpr const char* kRestoredOuterSize = "binrepackRestoredOuterSize";
constexpr const char* kInterimSize = "binrepackInterimSize";

enum class ValueKind { kNone, kValue, kText, kItemIndex };

struct ControlProperties {
  QWidget* widget = nullptr;
  ValueKind value_kind = ValueKind::kNone;
  bool checked = false;
  bool collapsed = false;
};

std::vector<ControlProperties> PersistedControls(QWidget& form) {
  std::vector<ControlProperties> controls;
  for (QObject* child : form.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow() || widget->objectName().isEmpty()) continue;
    const QMetaObject* meta = widget->metaObject();
    const QMetaProperty user = meta->userProperty();
    const QByteArray user_name = user.isValid() ? QByteArray(user.name()) : QByteArray();
    ControlProperties control;
    control.widget = widget;
    if (user_name == "value") {
      control.value_kind = ValueKind::kValue;
    } else if (user_name == "text") {
      control.value_kind = ValueKind::kText;
    } else if (meta->indexOfProperty("currentIndex") >= 0) {
      control.value_kind = ValueKind::kItemIndex;
    }
    control.checked = user_name == "checked" && widget->property("checkable").toBool();
    control.collapsed = meta->indexOfProperty("collapsed") >= 0;
    if (control.value_kind != ValueKind::kNone || control.checked || control.collapsed) {
      controls.push_back(control);
    }
  }
  return controls;
}

IniFile OpenIni(const SettingsLocation& location) {
  const SettingsLocation resolved = ResolveSettingsLocation(location);
  return IniFile(resolved.ReadPath(), resolved.WritePath());
}

// The size of the screen's area that windows may use (the primary screen's before the form
// is on one); nothing when no screen is known.
QSize AvailableSize(const QWidget& form) {
  const QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize();
}

// A restored length: out of 1 to `limit` (when a limit is known), the current one stays.
int Clamped(int value, int limit, int current) {
  if (value < 1 || (limit > 0 && value > limit)) return current;
  return value;
}

void ClearPending(QWidget& form) {
  form.setProperty(kRestoredOuterSize, QVariant());
  form.setProperty(kInterimSize, QVariant());
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* BooleanName(bool value) { return value ? "True" : "False"; }

void RestoreBoolean(const IniFile& ini, const std::string& section, const std::string& key,
                    QWidget& widget, const char* property) {
  const auto text = ini.Read(section, key);
  if (!text) return;
  const QString name = FromUtf8(*text);
  if (name.compare("True", Qt::CaseInsensitive) == 0) {
    widget.setProperty(property, true);
  } else if (name.compare("False", Qt::CaseInsensitive) == 0) {
    widget.setProperty(property, false);
  }
}

void SetOuterSize(QWidget& form, QSize outer) {
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  if (form.isVisible() && !frame.isNull()) {
    form.resize(outer - frame);
    ClearPending(form);
  } else {
    // The frame is not known yet: apply the size as it is for now and correct it by the
    // frame once a window manager has put one around the window.
    form.resize(outer);
    form.setProperty(kRestoredOuterSize, outer);
    form.setProperty(kInterimSize, form.size());
  }
}

// The outer size to save: a restored one still waiting for the frame counts as it was read,
// so a window closed before its frame was known saves what it was given, not more.
QSize SavedOuterSize(const QWidget& form) {
  const QVariant pending = form.property(kRestoredOuterSize);
  if (pending.isValid() && form.property(kInterimSize).toSize() == form.size()) {
    return pending.toSize();
  }
  return form.frameGeometry().size();
}

}  // namespace

SettingsLocation DefaultSettingsLocation() {
  const QString executable = QCoreApplication::applicationFilePath();
#ifdef _WIN32
  return SettingsLocationFor(std::filesystem::path(executable.toStdWString()));
#else
  return SettingsLocationFor(std::filesystem::path(executable.toLocal8Bit().toStdString()));
#endif
}

SettingsLocation ResolveSettingsLocation(const SettingsLocation& location) {
  return location.Empty() ? DefaultSettingsLocation() : location;
}

int OuterWidth(const QWidget& form) { return form.frameGeometry().width(); }
int OuterHeight(const QWidget& form) { return form.frameGeometry().height(); }

bool RestoredOuterSizePending(const QWidget& form) {
  return form.property(kRestoredOuterSize).isValid();
}

bool ApplyRestoredOuterSize(QWidget& form) {
  const QVariant pending = form.property(kRestoredOuterSize);
  if (!pending.isValid()) return true;
  if (form.property(kInterimSize).toSize() != form.size()) {
    // Resized meanwhile (by the user or the program): that size stands.
    ClearPending(form);
    return true;
  }
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  if (frame.isNull()) return false;  // no frame yet, or none at all
  ClearPending(form);
  form.resize(pending.toSize() - frame);
  return true;
}

void SaveFormSettings(QWidget& form, const SettingsLocation& location) {
  IniFile ini = OpenIni(location);
  const std::string section = Utf8(form.objectName());
  const QSize outer = SavedOuterSize(form);
  ini.WriteString(section, section + "_Width", std::to_string(outer.width()));
  ini.WriteString(section, section + "_Height", std::to_string(outer.height()));
  for (const ControlProperties& control : PersistedControls(form)) {
    QWidget& widget = *control.widget;
    const std::string key = Utf8(widget.objectName());
    switch (control.value_kind) {
      case ValueKind::kValue:
        ini.WriteString(section, key, FormatSettingsFloat(widget.property("value").toDouble()));
        break;
      case ValueKind::kText:
        ini.WriteString(section, key, EncodeSettingsText(Utf8(widget.property("text").toString())));
        break;
      case ValueKind::kItemIndex:
        ini.WriteString(section, key, std::to_string(widget.property("currentIndex").toInt()));
        break;
      case ValueKind::kNone:
        break;
    }
    if (control.checked) {
      ini.WriteString(section, key, BooleanName(widget.property("checked").toBool()));
    }
    if (control.collapsed) {
      ini.WriteString(section, key, BooleanName(widget.property("collapsed").toBool()));
    }
  }
}

void LoadFormSettings(QWidget& form, const SettingsLocation& location) {
  const IniFile ini = OpenIni(location);
  const std::string section = Utf8(form.objectName());
  const int width = OuterWidth(form);
  const int height = OuterHeight(form);
  const QSize available = AvailableSize(form);
  const int new_width =
      Clamped(ParseSettingsInt(ini.ReadString(section, section + "_Width", ""), width),
              available.width(), width);
  const int new_height =
      Clamped(ParseSettingsInt(ini.ReadString(section, section + "_Height", ""), height),
              available.height(), height);
  if (new_width != width || new_height != height) SetOuterSize(form, QSize(new_width, new_height));

  for (const ControlProperties& control : PersistedControls(form)) {
    QWidget& widget = *control.widget;
    const std::string key = Utf8(widget.objectName());
    const auto text = ini.Read(section, key);
    if (text) {
      switch (control.value_kind) {
        case ValueKind::kValue: {
          const double current = widget.property("value").toDouble();
          widget.setProperty("value", ParseSettingsFloat(*text, current));
          break;
        }
        case ValueKind::kText:
          widget.setProperty("text", FromUtf8(DecodeSettingsText(*text)));
          break;
        case ValueKind::kItemIndex: {
          const int current = widget.property("currentIndex").toInt();
          widget.setProperty("currentIndex", ParseSettingsInt(*text, current));
          break;
        }
        case ValueKind::kNone:
          break;
      }
    }
    if (control.checked) RestoreBoolean(ini, section, key, widget, "checked");
    if (control.collapsed) RestoreBoolean(ini, section, key, widget, "collapsed");
  }
}

}  // namespace binrepack
