/*
 * Keeps an ownership tree and a web of two-way removal links between components. Construction with
 * an owner registers the component. Destruction tells every linked component, destroys the owned
 * ones, then leaves the owner. Notification is the one path by which insertion and removal news
 * travels down through owned components.
 */
#include "rtl/Component.h"

#include <algorithm>

namespace rtl {

namespace {

void Erase(std::vector<TComponent*>& list, TComponent* component)
{
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner)
{
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Everyone who asked hears of the removal; each drops its own entry for us.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        // Popping before notifying means the other side's RemoveFreeNotification finds nothing
        // left here, and each pass shrinks the list, so the loop ends.
        FFreeNotifies.pop_back();
        Erase(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        // Owned components go in reverse order of insertion, and each removal also reaches this
        // component's Notification.
        delete child;  // its destructor removes it from FComponents
    }
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component)
{
    component->FOwner = this;
    FComponents.push_back(component);
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    Erase(FComponents, component);
    component->FOwner = nullptr;
    Notification(component, TOperation::opRemove);
}

void TComponent::FreeNotification(TComponent* component)
{
    if (!component || component == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    // The link is made in both directions with duplicates skipped, so whichever of the two is
    // destroyed first tells the other.
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (!component)
        return;
    Erase(FFreeNotifies, component);
    Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    if (operation == TOperation::opRemove && component)
        RemoveFreeNotification(component);
    // The recursion carries the news through the whole tree below, skipping the component
    // concerned.
    for (TComponent* child : FComponents)
        if (child != component)
            child->Notification(component, operation);
}

}  // namespace rtl
