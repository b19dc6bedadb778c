// The interface texts in Chinese and English, by text id (TextIds.h names them). One instance for
// the program, created on first use on the GUI thread before any worker starts; afterwards it is
// only read.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "textids/TextIds.h"

class CInternationalTextSupport {
  public:
    static CInternationalTextSupport* GetInstance();
    // Destroys the instance at program end; a later GetInstance builds a new one.
    static void ReleaseInstance();

    virtual ~CInternationalTextSupport() = default;

    // language 1 Chinese, 2 English; empty for any other language or an unknown id.
    QString GetLanguageText(int32_t textId, int language) const;
    std::vector<int32_t> GetTextIds() const;

  private:
    CInternationalTextSupport();

    std::map<int32_t, std::pair<QString, QString>> m_texts;  // id -> (Chinese, English)
};

// Shorthand for the instance's text.
QString LanguageText(int32_t textId, int language);
