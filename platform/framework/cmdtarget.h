// Runtime classes, command targets, message maps and command-update objects.
//
// Threads: the runtime classes register themselves before main; FromName may be called from any thread (the
// table is locked). Message maps are read-only. A command target's handlers run on its window's thread
// (wnd.h).
#pragma once

#include "platform/framework/cstring.h"
#include "platform/user/user.h"

#include <functional>

// Ties objects to class records that can be looked up by name, and routes window messages and
// commands to member functions through static tables. The IMPLEMENT macros define a class's
// record; the dynamic-creation form also defines a factory and registers the record during static
// initialisation. Between BEGIN_MESSAGE_MAP and END_MESSAGE_MAP, each ON_ macro adds one table
// entry holding a small function that unpacks the message parameters and calls the handler. Each
// map names a getter for its base class's map, so a lookup can climb the class chain. Menu updates
// share the command entries' form and carry a CCmdUI for the handler to change.
class CCmdTarget;
class CCmdUI;
class CMenu;
class CWnd;

// ---- runtime classes and dynamic creation ----
class CObject;
// The IMPLEMENT macros fill this struct by position, so the order of name, factory and base must
// stay as it is.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // Gives null for a class implemented with IMPLEMENT_DYNAMIC, whose factory is null. Otherwise
    // the object comes from a plain new, so the caller owns it.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    static const CRuntimeClass* FromName(const char* className);
    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

// Exists for the side effect of its constructor: a static object of this type, defined beside the
// class record, hands the record over for registration during static initialisation.
struct AFX_CLASSINIT {
    explicit AFX_CLASSINIT(const CRuntimeClass* cls);
};

// The root of everything that has a class record. The virtual destructor lets an object obtained
// from CreateObject be deleted through the CObject pointer it returns.
class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    static const CRuntimeClass classCObject;
    // Starts from the virtual GetRuntimeClass, so the object's own class is tested and not the
    // pointer's static type. A class without DECLARE_DYNAMIC answers with the record of its
    // nearest base that has one.
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

// Pastes the name into the member name, so RUNTIME_CLASS(CWnd) becomes &CWnd::classCWnd. The
// argument must therefore be a bare class name without a namespace qualifier.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
// Leaves the access level at public, so members written after it in the class are public until
// another specifier follows.
#define DECLARE_DYNAMIC(class_name)                                                                          \
public:                                                                                                      \
    static const CRuntimeClass class##class_name;                                                            \
    const CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name)                                                                        \
    DECLARE_DYNAMIC(class_name)                                                                              \
    static CObject* CreateObject();
// Needs a default constructor, because the factory calls new without arguments. Use it in one
// source file for each class, since it defines static members. The record takes only the address
// of the base's record, so it does not matter which source file is initialised first.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                                     \
    CObject* class_name::CreateObject() {                                                                    \
        return new class_name;                                                                               \
    }                                                                                                        \
    const CRuntimeClass class_name::class##class_name = {#class_name, &class_name::CreateObject,             \
                                                         RUNTIME_CLASS(base_class_name)};                    \
    static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));                                \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                               \
        return RUNTIME_CLASS(class_name);                                                                    \
    }
// For classes that can be identified but not created by name: the factory is null and no
// AFX_CLASSINIT object is defined, so this macro does not register the class.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                       \
    const CRuntimeClass class_name::class##class_name = {#class_name, nullptr,                               \
                                                         RUNTIME_CLASS(base_class_name)};                    \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                               \
        return RUNTIME_CLASS(class_name);                                                                    \
    }

// ---- message maps ----
constexpr int CN_COMMAND = 0;
// An update entry has the same message and id as the entry of its command; only this code keeps
// the two apart.
constexpr int CN_UPDATE_COMMAND_UI = -1;

// Packs the parameters of either kind of call, so that one thunk signature serves window messages,
// commands and updates. The thunks below read cmdUI only for updates and the two parameters only
// for window messages.
struct AFX_MSGCALL {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    CCmdUI* cmdUI;
};
using AFX_MSGTHUNK = LRESULT (*)(CCmdTarget* target, const AFX_MSGCALL& call);

// The ON_ macros initialise entries by position, so a field added or moved here must be added or
// moved in each of them.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;           // window message, or WM_COMMAND for commands and their updates
    int nCode;               // CN_COMMAND or CN_UPDATE_COMMAND_UI for commands
    UINT nID, nLastID;       // command id range
    const UINT* pRegistered; // for registered messages, whose number is known only at run time
    AFX_MSGTHUNK pfn;
};

// The base is a getter function and not a pointer to a map, because the maps are local statics
// inside those getters.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Leaves the access level at protected, so it usually stands last in the class. The static getter
// names this class's own map, while the virtual one finds the map of the object's actual class.
#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array that only END_MESSAGE_MAP closes, so nothing but entries may
// stand between the two. The thunks are written inside a member function and so may call protected
// and private handlers. ThisClass is marked as possibly unused because a map may have no entries.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                                      \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                                        \
        using ThisClass [[maybe_unused]] = theClass;                                                         \
        using TheBaseClass = baseClass;                                                                      \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// Adds the all-zero entry that ends the table, which also keeps the array from being empty when
// the map has no entries. It then links the table to the base class's getter and closes the
// function opened by BEGIN_MESSAGE_MAP.
#define END_MESSAGE_MAP()                                                                                    \
    { 0, 0, 0, 0, nullptr, nullptr }                                                                         \
    }                                                                                                        \
    ;                                                                                                        \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};            \
    return &messageMap;                                                                                      \
    }

// A static cast without a run-time check: an entry may only be called with a target that really is
// of the class whose map holds it.
#define AFX_THIS(t) static_cast<ThisClass*>(t)

// Stores the id as both ends of the range, so the entry covers exactly one command. The handler is
// given as a pointer to member, such as &CMyDialog::OnApply, and takes no arguments. The lambda
// captures nothing, which is what lets it convert to the plain function pointer in the entry.
#define ON_COMMAND(id, memberFxn)                                                                            \
    {WM_COMMAND,                                                                                             \
     CN_COMMAND,                                                                                             \
     static_cast<UINT>(id),                                                                                  \
     static_cast<UINT>(id),                                                                                  \
     nullptr,                                                                                                \
     [](CCmdTarget* t, const AFX_MSGCALL&) -> LRESULT {                                                      \
         (AFX_THIS(t)->*(memberFxn))();                                                                      \
         return 0;                                                                                           \
     }},
// The handler receives the CCmdUI of the item being updated and reports by calling Enable or
// SetCheck on it, not by a return value.
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                                  \
    {WM_COMMAND,                                                                                             \
     CN_UPDATE_COMMAND_UI,                                                                                   \
     static_cast<UINT>(id),                                                                                  \
     static_cast<UINT>(id),                                                                                  \
     nullptr,                                                                                                \
     [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                                                    \
         (AFX_THIS(t)->*(memberFxn))(c.cmdUI);                                                               \
         return 0;                                                                                           \
     }},
// The handler takes both raw parameters, and its result becomes the result of the message, unlike
// the command entries, which give 0.
#define ON_MESSAGE(message, memberFxn)                                                                       \
    {static_cast<UINT>(message), 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {      \
         return (AFX_THIS(t)->*(memberFxn))(c.wParam, c.lParam);                                             \
     }},
// Keeps the address of the variable holding the message number, not its value, so the variable
// must outlive the table and may receive its number after the table is built.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                                   \
    {0xC000, 0, 0, 0, &(nMessageVariable), [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {              \
         return (AFX_THIS(t)->*(memberFxn))(c.wParam, c.lParam);                                             \
     }},
// This and the following ON_WM_ macros call a handler by a fixed name. The class must declare or
// inherit a member with that name and matching parameters, or the map does not compile.
#define ON_WM_PAINT()                                                                                        \
    {WM_PAINT, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL&) -> LRESULT {                          \
         AFX_THIS(t)->OnPaint();                                                                             \
         return 0;                                                                                           \
     }},
#define ON_WM_SYSCOMMAND()                                                                                   \
    {WM_SYSCOMMAND, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                   \
         AFX_THIS(t)->OnSysCommand(static_cast<UINT>(c.wParam), c.lParam);                                   \
         return 0;                                                                                           \
     }},
// The icon handle that the handler returns travels back as the message result.
#define ON_WM_QUERYDRAGICON()                                                                                \
    {WM_QUERYDRAGICON, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL&) -> LRESULT {                  \
         return static_cast<LRESULT>(AFX_THIS(t)->OnQueryDragIcon());                                        \
     }},
// Splits lParam into the item's position and the window-menu flag: 0x00010002 gives position 2 and
// true. CMenu is only declared in this header, so its full definition must be visible where the
// macro is used.
#define ON_WM_INITMENUPOPUP()                                                                                \
    {WM_INITMENUPOPUP, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                \
         AFX_THIS(t)->OnInitMenuPopup(CMenu::FromHandle(static_cast<HMENU>(c.wParam)), LOWORD(c.lParam),     \
                                      HIWORD(c.lParam) != 0);                                                \
         return 0;                                                                                           \
     }},
// wParam is the identifier of the timer that fired, which lets one handler serve several timers.
#define ON_WM_TIMER()                                                                                        \
    {WM_TIMER, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                        \
         AFX_THIS(t)->OnTimer(static_cast<UINT_PTR>(c.wParam));                                              \
         return 0;                                                                                           \
     }},
#define ON_WM_DESTROY()                                                                                      \
    {WM_DESTROY, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL&) -> LRESULT {                        \
         AFX_THIS(t)->OnDestroy();                                                                           \
         return 0;                                                                                           \
     }},
#define ON_WM_CLOSE()                                                                                        \
    {WM_CLOSE, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL&) -> LRESULT {                          \
         AFX_THIS(t)->OnClose();                                                                             \
         return 0;                                                                                           \
     }},
// The new client width is in the low word and the height in the high word: an lParam of 0x01E00280
// gives 640 by 480.
#define ON_WM_SIZE()                                                                                         \
    {WM_SIZE, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                         \
         AFX_THIS(t)->OnSize(static_cast<UINT>(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam));               \
         return 0;                                                                                           \
     }},
// Passes the handler's result on, because -1 from WM_CREATE makes the window creation fail. The
// structure belongs to the creator and is only good for the duration of the call.
#define ON_WM_CREATE()                                                                                       \
    {WM_CREATE, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                       \
         return static_cast<LRESULT>(AFX_THIS(t)->OnCreate(reinterpret_cast<CREATESTRUCTA*>(c.lParam)));     \
     }},
// The name in lParam may be null, so OnSettingChange must test it before reading it.
#define ON_WM_SETTINGCHANGE()                                                                                \
    {WM_SETTINGCHANGE, 0, 0, 0, nullptr, [](CCmdTarget* t, const AFX_MSGCALL& c) -> LRESULT {                \
         AFX_THIS(t)->OnSettingChange(static_cast<UINT>(c.wParam), reinterpret_cast<LPCSTR>(c.lParam));      \
         return 0;                                                                                           \
     }},

// The base of everything that can handle commands. A derived class adds its handlers through its
// message map, or overrides OnCmdMsg to change the routing.
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

public:
    ~CCmdTarget() override = default;
    // Routes a command or its update through the message maps; true when an entry handled it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI);
    bool HasCommandHandler(UINT nID) const;

protected:
    // Declared by hand and not with DECLARE_MESSAGE_MAP, because this is where the virtual getter
    // begins and the macro's override would have nothing to override.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Gives CWnd access to the protected map getters.
    friend class CWnd;
};

// Updates one user-interface item (a menu item) for a command.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    // The menu and window pointers are borrowed: the destructor frees none of them, so they must
    // stay valid while the update runs.
    CMenu* m_pMenu = nullptr;
    CMenu* m_pSubMenu = nullptr;
    CMenu* m_pParentMenu = nullptr;
    CWnd* m_pOther = nullptr;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;
    UINT m_nIndexMax = 0;

    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1);
    // Does nothing, on purpose: no update handler renames an item, so items keep their resource texts.
    virtual void SetText(LPCSTR text);
    // Only raises the flag; whoever called the handler has to look at it afterwards.
    void ContinueRouting() { m_bContinueRouting = TRUE; }
    // Asks target to update; without an update handler, disables the item when asked to and it has no command
    // handler either.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);
};
