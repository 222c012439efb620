// Answers a modal dialog of type T with what a function does to it (for
// wxTEST_DIALOG), so a test can fill in a dialog before it closes.
#pragma once

#include <wx/testing.h>

#include <functional>

namespace pellix::test {

template <class T>
class ExpectWith : public wxExpectModalBase<T, ExpectWith<T>> {
public:
    ExpectWith(std::function<int(T*)> answer, const wxString& what) : answer_(std::move(answer)) {
        this->m_description = what;
    }

protected:
    int OnInvoked(T* dialog) const override { return answer_(dialog); }

private:
    std::function<int(T*)> answer_;
};

}  // namespace pellix::test
