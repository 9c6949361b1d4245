/*
 * Hosts the browser control in a hidden child window and shows that window when a document
 * completes. The constructor builds the container, the site, the control and the event connection
 * in that order, and the destructor takes them down again. Navigate stores an address and posts
 * kNavigate; ContainerProc then calls NavigatePending, which starts the load. The outcome comes
 * back through TSite::Invoke, which calls Loaded or Failed. A null fBrowser marks a box whose
 * setup did not succeed, and the navigation methods then do nothing.
 */
#include "ui/win32/notice_box.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtml.h>
#include <ocidl.h>
#include <oleauto.h>

namespace vask::win32 {

namespace {

constexpr wchar_t kContainerClass[] = L"VaskPatcherNoticeBox";
// The HTML document of the system's engine (mshtml); mingw-w64's uuid
// library does not carry it.
constexpr CLSID kHtmlDocument = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
// Starts the navigation the box holds.
constexpr UINT kNavigate = WM_APP + 1;

LRESULT CALLBACK ContainerProc(HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam) {
  if (Message == kNavigate) {
    auto* box = reinterpret_cast<TVaskNoticeBox*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    // The user data is null until the constructor sets it and again once the destructor clears it,
    // so the message is dropped outside the box's lifetime.
    if (box != nullptr) box->NavigatePending();
    return 0;
  }
  return DefWindowProcW(Window, Message, Wparam, Lparam);
}

void RegisterContainerClass() {
  // A function-local static runs the registration once, however many boxes are built. If it fails,
  // creating the container fails too and the constructor stops there.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &ContainerProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kContainerClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

// A COM interface pointer released with its holder.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  ~TComPtr() {
    if (fPointer != nullptr) fPointer->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  T* get() const { return fPointer; }
  T* operator->() const { return fPointer; }
  // For calls that return an interface through a pointer argument. Use it on an empty holder only:
  // a pointer already held would be overwritten without being released.
  void** out() { return reinterpret_cast<void**>(&fPointer); }

 private:
  T* fPointer = nullptr;
};

// A BSTR freed with its holder.
class TBstr {
 public:
  // SysAllocString makes its own copy, so Text may go away afterwards. It gives null when memory
  // runs out, which SysFreeString accepts.
  explicit TBstr(const std::wstring& Text) : fText(SysAllocString(Text.c_str())) {}
  ~TBstr() { SysFreeString(fText); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR get() const { return fText; }

 private:
  BSTR fText;
};

}  // namespace

// What the control talks to: the client site, the in-place site and frame
// (all in the container window), and the sink of its navigation events.
// The box owns it; its reference count only answers COM, since the box
// lets go of the control before the site goes. COM interfaces have no
// virtual destructor by design; the site is only ever destroyed as itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TVaskNoticeBox::TSite final : public IOleClientSite,
                                    public IOleInPlaceSite,
                                    public IOleInPlaceFrame,
                                    public IDispatch {
 public:
  explicit TSite(TVaskNoticeBox& Box) : fBox(Box) {}
  virtual ~TSite() = default;
  TSite(const TSite&) = delete;
  TSite& operator=(const TSite&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID Id, void** Out) override {
    if (Out == nullptr) return E_POINTER;
    *Out = nullptr;
    // Each base has its own vtable pointer, so every interface needs the cast to its own base; a
    // plain `this` would hand out the wrong table. IUnknown is answered through IOleClientSite
    // each time, because COM compares IUnknown pointers to tell whether two interfaces belong to
    // one object.
    if (IsEqualIID(Id, IID_IUnknown) || IsEqualIID(Id, IID_IOleClientSite)) {
      *Out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(Id, IID_IOleWindow) || IsEqualIID(Id, IID_IOleInPlaceSite)) {
      *Out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(Id, IID_IOleInPlaceUIWindow) || IsEqualIID(Id, IID_IOleInPlaceFrame)) {
      *Out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(Id, IID_IDispatch) || IsEqualIID(Id, DIID_DWebBrowserEvents2)) {
      *Out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // The pointer handed out carries a reference that the caller gives back with Release.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++fReferences; }
  STDMETHODIMP_(ULONG) Release() override { return --fReferences; }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer** Out) override {
    // COM callers expect a null result beside a failure code, so the out pointer is cleared before
    // refusing.
    if (Out != nullptr) *Out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow
  STDMETHODIMP GetWindow(HWND* Out) override {
    // This one override serves both the in-place site and the frame, since each derives from
    // IOleWindow: the control gets the container for either.
    if (Out == nullptr) return E_POINTER;
    *Out = fBox.fContainer;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Document,
                                LPRECT Position, LPRECT Clip, LPOLEINPLACEFRAMEINFO Info) override {
    if (Frame != nullptr) {
      *Frame = this;
      // The frame is returned as a counted reference, just as from QueryInterface.
      AddRef();
    }
    // Null tells the control that there is no document window apart from the frame.
    if (Document != nullptr) *Document = nullptr;
    // The control fills the whole container. Client coordinates start at zero, so a container of
    // 300 by 200 gives {0, 0, 300, 200} for both position and clip.
    RECT area{};
    GetClientRect(fBox.fContainer, &area);
    if (Position != nullptr) *Position = area;
    if (Clip != nullptr) *Clip = area;
    if (Info != nullptr) {
      Info->fMDIApp = FALSE;
      Info->hwndFrame = fBox.fContainer;
      Info->haccel = nullptr;
      Info->cAccelEntries = 0;
    }
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow, IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE reports that the frame did not use the keystroke.
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the navigation events
  STDMETHODIMP GetTypeInfoCount(UINT* Count) override {
    if (Count != nullptr) *Count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID Member, REFIID, LCID, WORD, DISPPARAMS* Parameters, VARIANT*,
                      EXCEPINFO*, UINT*) override {
    // Cancelling keeps the browser from going on to its own error page. The variant's type is
    // checked first, because pboolVal is meaningful only for a by-reference boolean.
    if (Member == DISPID_NAVIGATEERROR) {
      // The last argument, first in the array: whether to cancel.
      if (Parameters != nullptr && Parameters->cArgs >= 1 &&
          Parameters->rgvarg[0].vt == (VT_BYREF | VT_BOOL)) {
        *Parameters->rgvarg[0].pboolVal = VARIANT_TRUE;
      }
      fBox.Failed();
    } else if (Member == DISPID_DOCUMENTCOMPLETE) {
      fBox.Loaded();
    }
    return S_OK;
  }

 private:
  TVaskNoticeBox& fBox;
  // Starts at one for the box's own hold. Release does not delete at zero; the unique_ptr in fSite
  // frees the site.
  ULONG fReferences = 1;
};
#pragma GCC diagnostic pop

// Each step needs the one before it, and a failure returns early with fBrowser null, so Created()
// is false. Whatever was made by then stays in its member for the destructor to release.
TVaskNoticeBox::TVaskNoticeBox(HWND Window, RECT Area) {
  RegisterContainerClass();
  // Without WS_VISIBLE the container starts hidden. Area holds edges, so {10, 20, 310, 220} gives
  // a window of 300 by 200.
  fContainer = CreateWindowExW(0, kContainerClass, L"", WS_CHILD | WS_CLIPCHILDREN, Area.left,
                               Area.top, Area.right - Area.left, Area.bottom - Area.top, Window,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  if (fContainer == nullptr) return;
  SetWindowLongPtrW(fContainer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  fSite = std::make_unique<TSite>(*this);
  // A browser control without its HTML engine (Wine without Gecko) shows
  // nothing and holds the message loop for seconds at every navigation: a
  // system without the engine gets no notice box.
  {
    // Only a probe: the engine object is released at the end of this block.
    TComPtr<IUnknown> engine;
    if (FAILED(CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                engine.out()))) {
      return;
    }
  }
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&fObject)))) {
    fObject = nullptr;
    return;
  }
  IOleClientSite* site = fSite.get();
  RECT client{};
  GetClientRect(fContainer, &client);
  // The order matters: in-place activation asks the site for its window and frame, so the site
  // must be set first. The || chain stops at the first failure; fObject stays set, and the
  // destructor still closes it.
  if (FAILED(fObject->SetClientSite(site)) ||
      FAILED(fObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, fContainer, &client)) ||
      FAILED(fObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&fBrowser)))) {
    fBrowser = nullptr;
    return;
  }
  fBrowser->put_Silent(VARIANT_TRUE);  // no script error or certificate dialogs
  TComPtr<IConnectionPointContainer> points;
  TComPtr<IConnectionPoint> events;
  // The events are the only route to Loaded and Failed, so without this connection the container
  // stays hidden. fCookie identifies the connection when it is ended and stays 0 if no connection
  // point was found.
  if (SUCCEEDED(fBrowser->QueryInterface(IID_IConnectionPointContainer, points.out())) &&
      SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2,
                                            reinterpret_cast<IConnectionPoint**>(events.out())))) {
    events->Advise(static_cast<IDispatch*>(fSite.get()), &fCookie);
  }
}

// Runs while fSite still exists, since members are destroyed after this body. The control must
// drop its references to the site here, or it would call into freed memory later.
TVaskNoticeBox::~TVaskNoticeBox() {
  if (fBrowser != nullptr) {
    // Events are disconnected before Stop, so that nothing raised while stopping reaches a box
    // being destroyed. The connection point was not kept and is looked up again.
    if (fCookie != 0) {
      TComPtr<IConnectionPointContainer> points;
      TComPtr<IConnectionPoint> events;
      if (SUCCEEDED(fBrowser->QueryInterface(IID_IConnectionPointContainer, points.out())) &&
          SUCCEEDED(points->FindConnectionPoint(
              DIID_DWebBrowserEvents2, reinterpret_cast<IConnectionPoint**>(events.out())))) {
        events->Unadvise(fCookie);
      }
    }
    fBrowser->Stop();
    fBrowser->Release();
  }
  // Tested apart from fBrowser, because setup can fail after the object was created. Close comes
  // before the site is taken away, so the control can still reach its site while it deactivates.
  if (fObject != nullptr) {
    fObject->Close(OLECLOSE_NOSAVE);
    fObject->SetClientSite(nullptr);
    fObject->Release();
  }
  // Windows destroys child windows with their parent, so the container may already be gone.
  // Clearing the user data first keeps ContainerProc from using this box during the teardown.
  if (fContainer != nullptr && IsWindow(fContainer)) {
    SetWindowLongPtrW(fContainer, GWLP_USERDATA, 0);
    DestroyWindow(fContainer);
  }
}

void TVaskNoticeBox::Navigate(const std::string& URL) {
  if (fBrowser == nullptr) return;
  // Started from the message loop: a browser that loads synchronously (Wine
  // without an engine takes seconds to give up) then holds up neither the
  // window's building nor its first paint.
  fPending = WideFromUtf8(URL);
  // Two calls before the loop runs leave two messages but one address: the first message loads the
  // later URL, and the second finds fPending empty and does nothing.
  PostMessageW(fContainer, kNavigate, 0, 0);
}

void TVaskNoticeBox::NavigatePending() {
  if (fBrowser == nullptr || fPending.empty()) return;
  // The address is copied and fPending cleared before the call, so a kNavigate handled while
  // Navigate is still running cannot start the same load again.
  const TBstr address(fPending);
  fPending.clear();
  // An empty variant stands for an omitted optional argument. One serves all four, and it holds
  // nothing that would need clearing.
  VARIANT empty;
  VariantInit(&empty);
  fBrowser->Navigate(address.get(), &empty, &empty, &empty, &empty);
}

void TVaskNoticeBox::Failed() {
  // Nothing resets this flag, so a later Navigate may still load a page but Loaded will not show
  // it.
  fFailed = true;
  ShowWindow(fContainer, SW_HIDE);
}

void TVaskNoticeBox::Loaded() {
  // After a failed load the box stays hidden for good.
  if (fFailed || fBrowser == nullptr) return;
  // SW_SHOWNA shows the container without activating it, so the keyboard focus stays where it was.
  // This comes before the styling, so a page whose body cannot be reached is still shown, with its
  // border.
  ShowWindow(fContainer, SW_SHOWNA);
  TComPtr<IDispatch> document;
  TComPtr<IHTMLDocument2> html;
  TComPtr<IHTMLElement> body;
  TComPtr<IHTMLStyle> style;
  // Each step uses the pointer the previous one filled, and && stops at the first that fails. The
  // null checks matter because get_Document and get_body can succeed and still return no object,
  // for instance when a page has no HTML body.
  if (SUCCEEDED(fBrowser->get_Document(reinterpret_cast<IDispatch**>(document.out()))) &&
      document.get() != nullptr &&
      SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, html.out())) &&
      SUCCEEDED(html->get_body(reinterpret_cast<IHTMLElement**>(body.out()))) &&
      body.get() != nullptr &&
      SUCCEEDED(body->get_style(reinterpret_cast<IHTMLStyle**>(style.out()))) &&
      style.get() != nullptr) {
    const TBstr none(L"none");
    style->put_borderStyle(none.get());
  }
}

}  // namespace vask::win32
