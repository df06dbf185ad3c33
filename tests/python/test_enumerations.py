import operator

import pytest

from enumeration_table import BY_NAME, ENUMERATIONS


@pytest.mark.parametrize("name, members, doc", ENUMERATIONS, ids=[e[0] for e in ENUMERATIONS])
def test_enumeration(kx, binding, name, members, doc):
    enumeration = getattr(binding, name)
    assert getattr(kx, name) is enumeration

    # Registration order, not value order.
    assert [(m, v.value) for m, v in enumeration.__members__.items()] == members

    for member_name, value in members:
        member = enumeration.__members__[member_name]
        # Members are exported on the module and the package as the very same objects.
        assert getattr(binding, member_name) is member
        assert getattr(kx, member_name) is member
        assert getattr(enumeration, member_name) is member
        assert (member.name, member.value, int(member), operator.index(member)) == (
            member_name, value, value, value)
        assert repr(member) == f"<{name}.{member_name}: {value}>"
        assert str(member) == f"{name}.{member_name}"
        # Built from an int it equals the member and hashes alike; a plain int never equals it.
        assert enumeration(value) == member
        assert {member: "found"}[enumeration(value)] == "found"
        assert member != value
        assert not member == value
        with pytest.raises(TypeError):
            member < member  # noqa: B015
        with pytest.raises(TypeError):
            member + 1

    # A value without a member still builds an object.
    stray = max(v for _, v in members) + 1
    assert (enumeration(stray).name, enumeration(stray).value) == ("???", stray)
    assert repr(enumeration(stray)) == f"<{name}.???: {stray}>"

    own_doc = doc + "\n\n" if doc else ""
    assert enumeration.__doc__ == own_doc + "Members:" + "".join(f"\n\n  {m}" for m, _ in members)


def test_members_of_different_enumerations_with_one_value_differ(binding):
    zeros = [getattr(binding, name)(0) for name, (members, _) in BY_NAME.items()
             if any(v == 0 for _, v in members)]
    for i, left in enumerate(zeros):
        for right in zeros[i + 1:]:
            assert left != right and not left == right


@pytest.mark.parametrize("enumeration, value", [("KX_ISP_IMAGE_PROPERTIES", 29),
                                                ("KX_UPGRADE_RESULT", -11)])
def test_gaps_in_values_have_no_member(binding, enumeration, value):
    assert getattr(binding, enumeration)(value).name == "???"


def test_mcu_type_is_not_exposed(binding):
    assert not hasattr(binding, "KX_MCU_TYPE")
    assert not hasattr(binding, "KX_MCU_TYPE_TI")
