import pytest


def test_string_list_basics(kx):
    empty = kx.KxStringList()
    assert not empty and len(empty) == 0
    with pytest.raises(IndexError):
        empty.pop()

    items = kx.KxStringList(["a", "b"])
    assert items and len(items) == 2
    assert repr(items) == "KxStringList[a, b]"
    assert "a" in items and "c" not in items
    assert items[0] == "a" and items[-1] == "b" and items[-2] == "a"
    assert list(items) == ["a", "b"]


def test_string_list_copies_and_compares(kx):
    items = kx.KxStringList(["a", "b"])
    copy = kx.KxStringList(items)
    assert copy == items and not copy != items
    copy.append("c")
    assert copy != items and list(items) == ["a", "b"]
    assert kx.KxStringList(iter(["x"])) == kx.KxStringList(["x"])


def test_string_list_editing(kx):
    items = kx.KxStringList(["a", "b"])
    items.extend(["c", "a"])
    items.extend(kx.KxStringList(["d"]))
    items.insert(0, "z")
    assert list(items) == ["z", "a", "b", "c", "a", "d"]
    assert items.count("a") == 2
    items.remove("a")
    assert list(items) == ["z", "b", "c", "a", "d"]
    assert items.pop() == "d" and items.pop(0) == "z"
    items[-1] = "y"
    del items[0]
    assert list(items) == ["c", "y"]
    items.append("r")
    items[0:2] = kx.KxStringList(["p", "q"])
    assert list(items) == ["p", "q", "r"]
    assert items[1:] == kx.KxStringList(["q", "r"])
    del items[::2]
    assert list(items) == ["q"]
    items.clear()
    assert len(items) == 0


def test_string_list_holds_utf8_text(kx):
    items = kx.KxStringList(["Kamera-ä", "日本"])
    assert list(items) == ["Kamera-ä", "日本"]


@pytest.mark.parametrize("action, error", [
    (lambda items: items[2], IndexError),
    (lambda items: items[-3], IndexError),
    (lambda items: items.pop(5), IndexError),
    (lambda items: items.__delitem__(2), IndexError),
    (lambda items: items.__setitem__(-3, "x"), IndexError),
    (lambda items: items.remove("absent"), ValueError),
    (lambda items: items.append(1), TypeError),
], ids=["get", "get-negative", "pop", "del", "set-negative", "remove", "append-int"])
def test_string_list_errors_leave_the_list_alone(kx, action, error):
    items = kx.KxStringList(["a", "b"])
    with pytest.raises(error):
        action(items)
    assert list(items) == ["a", "b"]


@pytest.mark.parametrize("handle", ["KxCamera", "KxRoute"])
def test_handles_cannot_be_built_from_python(kx, handle):
    cls = getattr(kx, handle)
    with pytest.raises(TypeError):
        cls()
    assert [name for name in vars(cls) if not name.startswith("_")] == []
