#pragma once
// container::VariantContainer: holds, by value and in place, either nothing
// or one object of a closed family of classes that share a base. Trajectories,
// segments, velocity profiles, paths, steppers and blends are stored this way
// so that building, copying and sampling a motion never allocates.
//
//   VariantContainer<Base, A, B, C> c;   // empty, index 0
//   c = B(...);                          // index 2
//   c.getBase()->someVirtual();          // dispatches to the held B
//
// The index of an alternative is its position in the list, counted from 1;
// code stores and tests alternatives by that index, so the order of a list is
// fixed once it is used. A container is valueless when constructing or moving
// an object into it threw part-way; it stays so until an object is stored
// again.
//
// Access through getBase() checks in this order: valueless (throws
// std::bad_variant_access, "std::visit: variant is valueless"), empty (throws
// InvalidVariantContainerContents with a text that names the container's
// type), then hands out the object. The type text is built at compile time
// from the names that each stored class declares with
// VK_CONTAINER_TYPE_NAME; the compiler's type information is never used.

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace container {

// A string of N characters that can be joined at compile time.
template <std::size_t N>
struct FixedString {
  char chars[N + 1]{};

  constexpr FixedString() = default;
  constexpr FixedString(const char (&text)[N + 1]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  static constexpr std::size_t size() { return N; }
  constexpr std::string_view view() const { return std::string_view(chars, N); }
  constexpr const char* c_str() const { return chars; }
};
template <std::size_t M>
FixedString(const char (&)[M]) -> FixedString<M - 1>;

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  FixedString<A + B> r;
  for (std::size_t i = 0; i < A; ++i) r.chars[i] = a.chars[i];
  for (std::size_t i = 0; i < B; ++i) r.chars[A + i] = b.chars[i];
  return r;
}
template <std::size_t A, std::size_t M>
constexpr auto operator+(const FixedString<A>& a, const char (&b)[M]) {
  return a + FixedString<M - 1>(b);
}
template <std::size_t M, std::size_t B>
constexpr auto operator+(const char (&a)[M], const FixedString<B>& b) {
  return FixedString<M - 1>(a) + b;
}

// The fully qualified name of a class as the container texts spell it.
// Specialised for every class that is a container's base or alternative
// (VK_CONTAINER_TYPE_NAME); a class without a name does not compile into a
// container.
template <class T>
struct TypeName;

namespace detail {

template <class... Ts>
struct JoinedNames;
template <>
struct JoinedNames<> {
  static constexpr FixedString<0> value{};
};
template <class T>
struct JoinedNames<T> {
  static constexpr auto value = TypeName<T>::value;
};
template <class T, class U, class... Rest>
struct JoinedNames<T, U, Rest...> {
  static constexpr auto value = TypeName<T>::value + ", " + JoinedNames<U, Rest...>::value;
};

// Out of line so that each throw site stays small.
[[noreturn]] void throwInvalidContents(std::string_view typeText);

template <class T, class... Ts>
inline constexpr bool isOneOf = (std::is_same_v<T, Ts> || ...);

}  // namespace detail

// Access to an empty container.
class InvalidVariantContainerContents : public std::runtime_error {
 public:
  // The text is the fixed explanation followed by the container's type text.
  explicit InvalidVariantContainerContents(std::string_view typeText);
};

template <class BaseT, class... StoredTs>
class VariantContainer {
  static_assert((std::is_base_of_v<BaseT, StoredTs> && ...), "every stored class derives from the base");

 public:
  // "BaseT = <base>; StoredTs = {<alternatives>}".
  static constexpr auto kTypeText =
      "BaseT = " + TypeName<BaseT>::value + "; StoredTs = {" + detail::JoinedNames<StoredTs...>::value + "}";
  static constexpr std::size_t kAlternatives = sizeof...(StoredTs);

  VariantContainer() = default;
  VariantContainer(const VariantContainer&) = default;
  VariantContainer(VariantContainer&&) = default;
  VariantContainer& operator=(const VariantContainer&) = default;
  VariantContainer& operator=(VariantContainer&&) = default;
  ~VariantContainer() = default;

  // Stores a copy (or the moved object) of one of the alternatives.
  template <class T>
    requires detail::isOneOf<std::remove_cvref_t<T>, StoredTs...>
  VariantContainer(T&& object)  // NOLINT: implicit on purpose, like the stored value itself
      : held_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(object)) {}

  template <class T>
    requires detail::isOneOf<std::remove_cvref_t<T>, StoredTs...>
  VariantContainer& operator=(T&& object) {
    held_.template emplace<std::remove_cvref_t<T>>(std::forward<T>(object));
    return *this;
  }

  // Constructs alternative T in place from the arguments; whatever was held
  // is destroyed first. A constructor that throws leaves the container
  // valueless.
  template <class T, class... Args>
    requires detail::isOneOf<T, StoredTs...>
  T& emplace(Args&&... args) {
    return held_.template emplace<T>(std::forward<Args>(args)...);
  }

  // 0 when empty, 1 to n for the n-th alternative; std::variant_npos when
  // valueless.
  std::size_t index() const noexcept { return held_.index(); }
  bool isEmpty() const noexcept { return held_.index() == 0; }
  bool isValueless() const noexcept { return held_.valueless_by_exception(); }

  // Destroys the held object; the container is empty afterwards (also after
  // being valueless).
  void reset() noexcept { held_.template emplace<0>(); }

  // The held object seen as the base.
  BaseT* getBase() {
    return std::visit([](auto& held) -> BaseT* { return _getPtr(held); }, held_);
  }
  const BaseT* getBase() const {
    return std::visit([](const auto& held) -> const BaseT* { return _getPtr(held); }, held_);
  }
  BaseT& get() { return *getBase(); }
  const BaseT& get() const { return *getBase(); }

  // Whether alternative T is held.
  template <class T>
  bool holds() const noexcept {
    return std::holds_alternative<T>(held_);
  }
  // The held alternative T. Checks valueless and empty as getBase does; a
  // different alternative throws std::bad_variant_access
  // ("std::get: wrong index for variant").
  template <class T>
  T& getAs() {
    (void)getBase();
    return std::get<T>(held_);
  }
  template <class T>
  const T& getAs() const {
    (void)getBase();
    return std::get<T>(held_);
  }

 private:
  [[noreturn]] static BaseT* _getPtr(std::monostate&) { detail::throwInvalidContents(kTypeText.view()); }
  [[noreturn]] static const BaseT* _getPtr(const std::monostate&) {
    detail::throwInvalidContents(kTypeText.view());
  }
  template <class T>
  static BaseT* _getPtr(T& held) {
    return &held;
  }
  template <class T>
  static const BaseT* _getPtr(const T& held) {
    return &held;
  }

  std::variant<std::monostate, StoredTs...> held_;
};

}  // namespace container

// Declares the container name of a class; used at namespace scope, outside
// any namespace: VK_CONTAINER_TYPE_NAME(trajectory::TrapTrajectory).
#define VK_CONTAINER_TYPE_NAME(...)                          \
  template <>                                                \
  struct container::TypeName<__VA_ARGS__> {                  \
    static constexpr ::container::FixedString value{#__VA_ARGS__}; \
  }
