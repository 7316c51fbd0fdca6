/*
 * Keeps the ownership tree. A component built with an owner joins that owner's list, and
 * destroying an owner deletes its owned components newest first before detaching itself from its
 * own owner.
 */
#include "vcl/component.h"

#include <algorithm>

namespace vcl {

Component::Component(Component* owner, QString name) : name_(std::move(name)) {
    if (owner)
        owner->insert(this);
}

Component::~Component() {
    // While this flag is set, remove only clears the child's owner and leaves the list alone,
    // since the loop below is the only thing that shrinks it.
    destroying_ = true;
    // Last created goes first, so a component never outlives one it was
    // built on.
    while (!components_.empty()) {
        Component* child = components_.back();
        components_.pop_back();
        // Cleared before delete, so the child's destructor does not call back into remove on this
        // list.
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_)
        owner_->remove(this);
}

Component* Component::FindComponent(const QString& name) const {
    // An empty name matches nothing, not even unnamed components; otherwise the first owned
    // component whose name matches, ignoring case, is returned.
    if (name.isEmpty())
        return nullptr;
    for (Component* c : components_)
        if (c->name_.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void Component::SetOwner(Component* owner) {
    if (owner == owner_)
        return;
    if (owner_)
        owner_->remove(this);
    // insert also sets owner_; passing nullptr only detaches the component.
    if (owner)
        owner->insert(this);
}

void Component::insert(Component* child) {
    components_.push_back(child);
    child->owner_ = this;
}

void Component::remove(Component* child) {
    child->owner_ = nullptr;
    if (destroying_)
        return;
    const auto it = std::find(components_.begin(), components_.end(), child);
    if (it != components_.end())
        components_.erase(it);
}

} // namespace vcl
