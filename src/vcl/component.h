#pragma once
// Ownership tree of the class library: every component knows its owner and
// the components it owns, in creation order, and frees them with itself.
#include <QString>
#include <vector>

namespace vcl {

class Component {
public:
    explicit Component(Component* owner = nullptr, QString name = {});
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    Component* Owner() const { return owner_; }
    int ComponentCount() const { return int(components_.size()); }
    Component* Components(int index) const { return components_.at(size_t(index)); }
    Component* FindComponent(const QString& name) const;
    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }

    // Hands this component to another owner (nullptr: none).
    void SetOwner(Component* owner);

private:
    void insert(Component* child);
    void remove(Component* child);

    Component* owner_ = nullptr;
    QString name_;
    std::vector<Component*> components_;
    bool destroying_ = false;
};

} // namespace vcl
