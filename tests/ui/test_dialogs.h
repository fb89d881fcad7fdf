// Answers the window's questions and dialogs in tests, and records what was asked.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

#include "ui/user_dialogs.h"

namespace binrepack::testing {

class TestDialogs : public UserDialogs {
 public:
  struct Asked {
    QString id;
    QString text;
    QStringList choices;
  };

  // Answers, in order; when none is left, -1 (the box closed without a choice).
  std::deque<int> answers;
  std::deque<QString> file_names;  // for OpenFileName and SaveFileName
  std::vector<Asked> asked;        // questions and messages
  QStringList opened_folders;

  int Ask(QWidget*, const Question& question) override {
    asked.push_back({question.id, question.text, question.choices});
    if (answers.empty()) return -1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Inform(QWidget*, const QString& id, const QString&, const QString& text) override {
    asked.push_back({id, text, {}});
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return NextFileName();
  }
  QString SaveFileName(QWidget*, const QString&, const QString&) override { return NextFileName(); }
  void OpenFolder(const QString& folder) override { opened_folders << folder; }

  // The ids asked so far.
  QStringList Ids() const {
    QStringList ids;
    for (const Asked& question : asked) ids << question.id;
    return ids;
  }

 private:
  QString NextFileName() {
    if (file_names.empty()) return {};
    const QString name = file_names.front();
    file_names.pop_front();
    return name;
  }
};

}  // namespace binrepack::testing
