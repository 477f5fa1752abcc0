# SPDX-License-Identifier: MIT
"""The GIS functions against catfield-tools: import, transitions, check --json and export --all give the same."""

import dataclasses
import json
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import catfield
from conftest import EXAMPLES, example_folder, folder_bytes, small_inputs

pytestmark = pytest.mark.skipif(not hasattr(catfield, "read_raster"), reason="catfield is built without GDAL")


@pytest.fixture(scope="module")
def gis_data(tmp_path_factory):
    """The GIS example with its map as a GeoTIFF in a coordinate system."""
    if shutil.which("gdal_translate") is None:
        pytest.skip("gdal_translate (gdal-bin) is not installed")
    folder = tmp_path_factory.mktemp("gis")
    subprocess.run(["gdal_translate", "-q", "-ot", "Byte", "-a_srs", "EPSG:32633",
                    str(EXAMPLES / "gis" / "landcover.asc"), str(folder / "landcover.tif")], check=True)
    for name in ("points.csv", "classes.csv"):
        shutil.copy(EXAMPLES / "gis" / name, folder / name)
    return folder


def _grid_file(path, shape):
    """The values of a SAMPLES.TXT-layout file after its two header lines."""
    lines = path.read_text().splitlines()
    return np.array(" ".join(lines[2:]).split(), dtype=np.int32).reshape(shape)


IMPORTS = [
    ("raster with classes", "read_raster", ("landcover.tif",), {"classes": "classes.csv"},
     ["landcover.tif", "--classes", "classes.csv"]),
    ("raster by codes", "read_raster", ("landcover.tif",), {}, ["landcover.tif"]),
    ("raster sampled", "read_raster", ("landcover.tif",), {"sample": 0.05, "seed": 3},
     ["landcover.tif", "--sample", "0.05", "--seed", "3"]),
    ("points", "read_points", ("points.csv", "class"),
     {"like": "landcover.tif", "crs": "EPSG:32633", "classes": "classes.csv"},
     ["points.csv", "--field", "class", "--like", "landcover.tif", "--crs", "EPSG:32633", "--classes", "classes.csv"]),
]


@pytest.mark.parametrize("name,function,arguments,options,command", IMPORTS, ids=[case[0] for case in IMPORTS])
def test_import_gives_what_the_tools_write(tools, gis_data, monkeypatch, tmp_path, name, function, arguments,
                                           options, command):
    monkeypatch.chdir(gis_data)
    out = tmp_path / "by-tools"
    out.mkdir()
    subprocess.run([tools, "import", command[0], str(out), *command[1:]], check=True, capture_output=True)
    grid = getattr(catfield, function)(*arguments, **options)
    assert np.array_equal(grid.samples, _grid_file(out / "SAMPLES.TXT", grid.samples.shape))
    if (out / "MASK.TXT").exists():
        assert np.array_equal(grid.mask, _grid_file(out / "MASK.TXT", grid.samples.shape) == 1)
    else:
        assert grid.mask is None
    expected = catfield.Georeference.read(out / "catfield.georef")
    # A process that has read a GeoTIFF before may spell the same coordinate system with
    # another, equivalent WKT (a datum for the datum ensemble); everything else is the same.
    assert dataclasses.replace(grid.georef, crs_wkt="") == dataclasses.replace(expected, crs_wkt="")
    assert all(georef.crs_wkt.endswith('ID["EPSG",32633]]') for georef in (grid.georef, expected))


ESTIMATES = [
    ("auto", {}, []),
    ("markov", {"model": "markov"}, ["--model", "markov"]),
    ("empirical to lag 5", {"model": "empirical", "max_lag": 5}, ["--model", "empirical", "--max-lag", "5"]),
    ("given lengths and size", {"mean_lengths": {1: 4.5}, "output_size": (40, 30), "cell_size": 30},
     ["--mean-length", "1=4.5", "--output-size", "40x30", "--cell-size", "30"]),
]


@pytest.mark.parametrize("name,options,flags", ESTIMATES, ids=[case[0] for case in ESTIMATES])
def test_estimate_writes_the_parameters_of_transitions(tools, gis_data, monkeypatch, tmp_path, name, options, flags):
    monkeypatch.chdir(gis_data)
    expected = tmp_path / "PARAMETERS.TXT"
    subprocess.run([tools, "transitions", "landcover.tif", "--classes", "classes.csv", "--search-radius", "8",
                    "--write-parameters", str(expected), "--seed", "12345", "--realizations", "7", *flags],
                   check=True, capture_output=True)
    grid = catfield.read_raster("landcover.tif", classes="classes.csv")
    inputs = catfield.estimate(grid, search_radius=8, seed=12345, realizations=7, **options)
    inputs.write(tmp_path / "package")
    assert (tmp_path / "package" / "PARAMETERS.TXT").read_bytes() == expected.read_bytes()
    assert inputs.georef == grid.georef and np.array_equal(inputs.mask, grid.mask)


def _georeferenced_run(gis_data):
    grid = catfield.read_points(gis_data / "points.csv", "class", like=gis_data / "landcover.tif", crs="EPSG:32633",
                                classes=gis_data / "classes.csv")
    inputs = catfield.estimate(grid, search_radius=6, seed=99, realizations=4, cell_size=30)
    return inputs, catfield.simulate(inputs)


def test_check_and_export_give_what_the_tools_give(program, tools, gis_data, tmp_path):
    inputs, result = _georeferenced_run(gis_data)
    run = tmp_path / "run"
    inputs.write(run)
    subprocess.run([program], cwd=run, check=True, capture_output=True)
    subprocess.run([tools, "check", ".", "--json", "check.json"], cwd=run, check=True, capture_output=True)
    assert catfield.check(inputs, result) == json.loads((run / "check.json").read_text())

    (run / "check.json").unlink()
    (tmp_path / "by-tools").mkdir()
    subprocess.run([tools, "export", "--all", ".", "--to", "tif", "--into", str(tmp_path / "by-tools")], cwd=run,
                   check=True, capture_output=True)
    result.to_geotiff(tmp_path / "package")
    assert folder_bytes(tmp_path / "package") == folder_bytes(tmp_path / "by-tools")


def test_dataset_lies_on_the_map(gis_data):
    inputs, result = _georeferenced_run(gis_data)
    header = dict(line.split() for line in (EXAMPLES / "gis" / "landcover.asc").read_text().splitlines()[:6])
    size, rows = float(header["cellsize"]), int(header["nrows"])
    dataset = result.to_xarray()
    assert dataset.x.values[0] == float(header["xllcorner"]) + size / 2
    assert dataset.y.values[0] == float(header["yllcorner"]) + rows * size - size / 2
    assert np.allclose(np.diff(dataset.x.values), size) and np.allclose(np.diff(dataset.y.values), -size)
    assert dataset.spatial_ref.attrs["crs_wkt"] == inputs.georef.crs_wkt and "UTM zone 33N" in inputs.georef.crs_wkt
    classes = [line.split(",") for line in (EXAMPLES / "gis" / "classes.csv").read_text().splitlines()[1:]]
    assert list(dataset.category_name.values) == [name for _, _, name in classes]
    assert list(dataset.category_code.values) == [int(code) for code, _, _ in classes]
    assert dataset.probabilities.attrs["grid_mapping"] == "spatial_ref"
    for code, category, name in inputs.georef.classes:
        assert dataset.probabilities.sel(category=name).equals(dataset.probabilities.sel(category=category)), name
    assert np.array_equal(dataset.realizations.values, result.realizations)


def test_estimate_from_arrays_matches_transitions_of_their_files(tools, gis_data, tmp_path):
    folder = tmp_path / "imported"
    folder.mkdir()
    subprocess.run([tools, "import", "points.csv", str(folder), "--field", "class", "--like", "landcover.tif",
                    "--crs", "EPSG:32633"], cwd=gis_data, check=True, capture_output=True)
    # MASK.TXT beside SAMPLES.TXT is the study area of transitions too.
    subprocess.run([tools, "transitions", "SAMPLES.TXT", "--search-radius", "6", "--model", "markov",
                    "--write-parameters", "PARAMETERS.TXT", "--seed", "8", "--realizations", "3"], cwd=folder,
                   check=True, capture_output=True)
    points = catfield.read_points(gis_data / "points.csv", "class", like=gis_data / "landcover.tif", crs="EPSG:32633")
    inputs = catfield.estimate(points.samples, mask=points.mask, search_radius=6, model="markov", seed=8,
                               realizations=3)
    inputs.write(tmp_path / "package")
    assert (tmp_path / "package" / "PARAMETERS.TXT").read_bytes() == (folder / "PARAMETERS.TXT").read_bytes()


ESTIMATE_REFUSALS = [
    ("radius out of range", {"search_radius": 1}, "search_radius: must lie in 2..46341"),
    ("seed beyond an int", {"search_radius": 8, "seed": 2**31}, "seed = 2147483648 is outside the range"),
    ("length of no category", {"search_radius": 8, "mean_lengths": {9: 2.0}}, "mean_lengths: category 9 is not in"),
    ("proportions above 1", {"search_radius": 8, "proportions": {1: 1.5}}, "proportions: the given proportions sum"),
]


@pytest.mark.parametrize("name,options,words", ESTIMATE_REFUSALS, ids=[case[0] for case in ESTIMATE_REFUSALS])
def test_estimate_refuses_arguments_in_their_own_names(gis_data, name, options, words):
    grid = catfield.read_raster(gis_data / "landcover.tif", classes=gis_data / "classes.csv")
    with pytest.raises(catfield.InputError) as raised:
        catfield.estimate(grid, **options)
    assert words in str(raised.value) and "--" not in str(raised.value), str(raised.value)


def test_estimate_speaks_of_arrays_and_arguments_not_files_and_flags(gis_data):
    grid = catfield.read_raster(gis_data / "landcover.tif", classes=gis_data / "classes.csv")
    samples = grid.samples.copy()
    samples[3, 4] = 150
    with pytest.raises(catfield.InputError) as raised:
        catfield.estimate(samples, search_radius=8)
    text = str(raised.value)
    assert "samples[3, 4] = 150 is not allowed" in text, text
    assert "SAMPLES.TXT" not in text and "catfield-estimate" not in text and "line" not in text, text
    with pytest.warns(catfield.CatfieldWarning) as caught:
        catfield.estimate(grid, search_radius=8, model="markov", min_pairs=10**9)
    texts = [str(w.message) for w in caught]
    assert any("set it with mean_lengths={1: VALUE}" in text for text in texts), texts
    assert not any("--" in text for text in texts), texts


def test_raster_without_nodata_warns_that_its_zeros_are_a_class(gis_data, tmp_path):
    lines = (EXAMPLES / "gis" / "landcover.asc").read_text().splitlines(keepends=True)
    assert lines[5].startswith("NODATA_value 0")
    (tmp_path / "no-nodata.asc").write_text("".join(lines[:5] + lines[6:]))
    subprocess.run(["gdal_translate", "-q", "-ot", "Byte", str(tmp_path / "no-nodata.asc"),
                    str(tmp_path / "no-nodata.tif")], check=True)
    with pytest.warns(catfield.CatfieldWarning, match="has no NODATA value, so its cells of code 0 are a class"):
        grid = catfield.read_raster(tmp_path / "no-nodata.tif")
    assert grid.georef.classes[0][0] == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error", catfield.CatfieldWarning)
        catfield.read_raster(gis_data / "landcover.tif")


def test_dataset_gives_rioxarray_the_georeference(gis_data):
    rioxarray = pytest.importorskip("rioxarray")
    from rasterio.crs import CRS

    inputs, result = _georeferenced_run(gis_data)
    dataset = result.to_xarray()
    georef = inputs.georef
    assert rioxarray is not None and dataset.rio.crs == CRS.from_wkt(georef.crs_wkt)
    assert tuple(dataset.rio.transform())[:6] == (georef.cell_width, 0.0, georef.origin_x, 0.0, -georef.cell_height,
                                                  georef.origin_y)
    assert dataset.most_probable.rio.nodata == 0 and np.isnan(dataset.probabilities.rio.nodata)


def _points_of(grid):
    return grid.samples, grid.mask, dataclasses.replace(grid.georef, source="", crs_wkt="")


def test_points_from_a_data_frame_are_placed_as_from_their_file(gis_data):
    pandas = pytest.importorskip("pandas")
    options = {"like": gis_data / "landcover.tif", "crs": "EPSG:32633", "classes": gis_data / "classes.csv"}
    from_file = catfield.read_points(gis_data / "points.csv", "class", **options)
    frame = pandas.read_csv(gis_data / "points.csv")
    from_frame = catfield.read_points(frame, "class", **options)
    assert all(np.array_equal(a, b) for a, b in zip(_points_of(from_file), _points_of(from_frame)))
    assert from_frame.georef.source == "the DataFrame" and from_frame.summary == from_file.summary
    # A missing class makes pandas hold the codes as floats: they stay codes, the point is left out.
    frame.loc[3, "class"] = np.nan
    with_gap = catfield.read_points(frame, "class", **options)
    assert "91 read" in with_gap.summary and "1 without a class value" in with_gap.summary
    with pytest.raises(catfield.InputError) as raised:
        catfield.read_points(frame.rename(columns={"X": "u", "Y": "v"}), "class", **options)
    assert "error reading the DataFrame: the points have no coordinates: a DataFrame needs X and Y" in \
        str(raised.value) and "catfield-" not in str(raised.value), str(raised.value)


def test_points_from_a_geodataframe_bring_its_coordinate_system(gis_data):
    geopandas = pytest.importorskip("geopandas")
    pandas = pytest.importorskip("pandas")
    options = {"like": gis_data / "landcover.tif", "classes": gis_data / "classes.csv"}
    from_file = catfield.read_points(gis_data / "points.csv", "class", crs="EPSG:32633", **options)
    frame = pandas.read_csv(gis_data / "points.csv")
    points = geopandas.GeoDataFrame(frame[["class"]], geometry=geopandas.points_from_xy(frame.X, frame.Y),
                                    crs="EPSG:32633")
    # In degrees, the points are taken to the grid's coordinate system.
    for given in (points, points.to_crs("EPSG:4326")):
        from_frame = catfield.read_points(given, "class", **options)
        assert all(np.array_equal(a, b) for a, b in zip(_points_of(from_file), _points_of(from_frame)))
        assert from_frame.georef.source == "the GeoDataFrame"


def _category_codes(result):
    """Each value of a category grid (0, 1..N, N + 1 for a failed draw) to what the GeoTIFF holds."""
    code_of = {category: code for code, category, _ in result.inputs.georef.classes}
    codes = [code_of[k] for k in range(1, result.category_count + 1)]
    return np.array([0, *codes, max(codes) + 1])


GEOTIFF_LAYERS = [
    # layer, what the bands hold, their type, band 1's description
    (None, lambda result: _category_codes(result)[result.most_probable][None], "Byte", "most probable category"),
    ("probabilities", lambda result: result.probabilities, "Float32", "open water"),
    ("max_probability", lambda result: result.max_probability[None], "Float32",
     "probability of the most probable category"),
    ("realizations", lambda result: _category_codes(result)[result.realizations], "Byte", "realization 1"),
]


@pytest.mark.parametrize("layer,expected,dtype,description", GEOTIFF_LAYERS, ids=[str(c[0]) for c in GEOTIFF_LAYERS])
def test_geotiff_of_one_layer_holds_its_bands_with_codes_and_classes(gis_data, tmp_path, layer, expected, dtype,
                                                                      description):
    gdal = pytest.importorskip("osgeo.gdal")
    inputs, result = _georeferenced_run(gis_data)
    path = tmp_path / "map.tif"
    result.to_geotiff(path, layer=layer)
    dataset = gdal.Open(str(path))
    values = np.stack([dataset.GetRasterBand(b).ReadAsArray() for b in range(1, dataset.RasterCount + 1)])
    want = expected(result)
    inside = result._study_area()
    band = dataset.GetRasterBand(1)
    assert gdal.GetDataTypeName(band.DataType) == dtype and values.shape == want.shape
    assert band.GetDescription() == description
    assert dataset.GetGeoTransform() == (inputs.georef.origin_x, inputs.georef.cell_width, 0.0,
                                         inputs.georef.origin_y, 0.0, -inputs.georef.cell_height)
    assert dataset.GetProjection().endswith('AUTHORITY["EPSG","32633"]]')
    if dtype == "Float32":
        assert band.GetNoDataValue() == -9999.0
        assert np.all(values[:, ~inside] == -9999.0)
        assert np.allclose(values[:, inside], want[:, inside], rtol=0, atol=np.finfo(np.float32).eps)
        return
    assert band.GetNoDataValue() == 0 and np.array_equal(values[:, inside], want[:, inside])
    names = band.GetCategoryNames()
    for code, _, name in inputs.georef.classes:
        assert names[code] == name
    table = band.GetDefaultRAT()
    assert [table.GetValueAsInt(row, 0) for row in range(table.GetRowCount())] == list(_category_codes(result)[1:])
    if dataset.RasterCount == 1:
        # GeoTIFF keeps a colour table in a file of one band only.
        colours = band.GetColorTable()
        assert colours is not None and colours.GetColorEntry(inputs.georef.classes[0][0])[3] == 255


def _layer_from_run_files(result, layer, path, folder):
    """The layer as the export of the run's files gives it: the files written, each exported and the bands stacked."""
    count, georef = result.category_count, result.inputs.georef
    names = georef.category_names(count) if georef is not None else [f"category {k}" for k in range(1, count + 1)]
    files, descriptions = {
        None: (["OPCON.TXT"], ["most probable category"]),
        "max_probability": (["maxprob.TXT"], ["probability of the most probable category"]),
        "probabilities": ([f"PROBAB{k:02d}.TXT" for k in range(1, count + 1)], names),
        "realizations": ([f"REALIZ{r:02d}.TXT" for r in range(1, result.realization_count + 1)],
                         [f"realization {r}" for r in range(1, result.realization_count + 1)]),
    }[layer]
    result.inputs.write(folder)
    result.write(folder)
    catfield._catfield.export_layer(str(folder), files, descriptions, str(path), georef is not None, False, False)


def _masked_run(folder):
    inputs = catfield.read_folder(example_folder(folder, mask=True))
    inputs.realizations = 3
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", catfield.CatfieldWarning)  # the samples outside the study area
        return inputs, catfield.simulate(inputs)


def _recoded_run(gis_data, codes):
    """The georeferenced run with other codes for its classes: wider than a byte, or negative."""
    import dataclasses
    inputs, result = _georeferenced_run(gis_data)
    recode = dict(zip(sorted({code for code, _, _ in inputs.georef.classes}), codes))
    georef = inputs.georef
    inputs.georef = dataclasses.replace(
        georef, classes=tuple((recode[code], category, name) for code, category, name in georef.classes),
        class_colours=tuple((recode[code], colour) for code, colour in georef.class_colours))
    return inputs, result


RUNS = {"points on a georeferenced grid": lambda data, folder: _georeferenced_run(data),
        "a study area without a georeference": lambda data, folder: _masked_run(folder),
        # UInt16 and Int32 cells, whose colour tables (none for Int32) GeoTIFF keeps differently from Byte's.
        "codes of two bytes": lambda data, folder: _recoded_run(data, [300, 7, 65000, 1200]),
        "negative codes": lambda data, folder: _recoded_run(data, [-40, 5, 100000, 12])}


@pytest.mark.parametrize("run", RUNS, ids=list(RUNS))
@pytest.mark.parametrize("layer", [None, "probabilities", "max_probability", "realizations"])
def test_geotiff_from_the_arrays_has_the_bytes_of_the_export_of_the_run_files(gis_data, tmp_path, run, layer):
    _, result = RUNS[run](gis_data, tmp_path / "inputs")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", catfield.CatfieldWarning)
        result.to_geotiff(tmp_path / "memory.tif", layer=layer)
        _layer_from_run_files(result, layer, tmp_path / "files.tif", tmp_path / "run")
    for suffix in ("", ".aux.xml"):
        memory, files = tmp_path / f"memory.tif{suffix}", tmp_path / f"files.tif{suffix}"
        assert memory.exists() == files.exists()
        if files.exists():
            assert memory.read_bytes() == files.read_bytes().replace(b"files.tif", b"memory.tif")


@pytest.mark.filterwarnings("ignore::catfield.CatfieldWarning")
def test_geotiff_of_a_layer_makes_no_temporary_folder_and_writes_only_its_file(gis_data, tmp_path, monkeypatch):
    import tempfile
    _, result = _georeferenced_run(gis_data)

    def refuse(*arguments, **keywords):
        raise AssertionError("a temporary folder was made")

    monkeypatch.setattr(tempfile, "mkdtemp", refuse)
    for layer in (None, "probabilities", "max_probability", "realizations"):
        result.to_geotiff(tmp_path / "layer.tif", layer=layer, overwrite=True)
    # The probabilities' file has no sidecar; the realizations' (the last) has the classes' names.
    assert sorted(path.name for path in tmp_path.iterdir()) == ["layer.tif", "layer.tif.aux.xml"]


def test_geotiff_holds_every_realization_beyond_the_numbered_files_and_summaries_need_none(tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    count = catfield.MAX_NUMBERED_FILES + 2
    inputs = small_inputs(realizations=count)
    result = catfield.simulate(inputs)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", catfield.CatfieldWarning)
        result.to_geotiff(tmp_path / "realizations.tif", layer="realizations")
        summaries = catfield.simulate(inputs, keep_realizations=False)
        for layer in (None, "probabilities"):
            result.to_geotiff(tmp_path / "kept.tif", layer=layer, overwrite=True)
            summaries.to_geotiff(tmp_path / "summaries.tif", layer=layer, overwrite=True)
            assert (tmp_path / "kept.tif").read_bytes() == (tmp_path / "summaries.tif").read_bytes(), layer
    dataset = gdal.Open(str(tmp_path / "realizations.tif"))
    assert dataset.RasterCount == count
    assert dataset.GetRasterBand(count).GetDescription() == f"realization {count}"
    values = np.stack([dataset.GetRasterBand(b).ReadAsArray() for b in range(1, count + 1)])
    assert np.array_equal(values, result.realizations)


def test_geotiff_refuses_a_grid_the_export_refuses_naming_its_band_and_writes_nothing(tmp_path):
    result = catfield.simulate(small_inputs(realizations=12))
    result.realizations[9, 2, 3] = 77
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", catfield.CatfieldWarning)
        with pytest.raises(catfield.InputError) as raised:
            result.to_geotiff(tmp_path / "realizations.tif", layer="realizations")
    assert "realization 10: the cell in column 4, row 3 holds 77" in str(raised.value), str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_geotiff_path_is_one_file_replaced_only_when_asked(gis_data, tmp_path):
    pytest.importorskip("osgeo.gdal")
    from osgeo import gdal
    _, result = _georeferenced_run(gis_data)
    for name in ("map.tif", "MAP.TIFF"):
        result.to_geotiff(tmp_path / name)
        assert (tmp_path / name).is_file()
    with pytest.raises(catfield.OutputError) as raised:
        result.to_geotiff(tmp_path / "map.tif", layer="max_probability")
    assert str(tmp_path / "map.tif") in str(raised.value) and "overwrite=True" in str(raised.value)
    assert gdal.Open(str(tmp_path / "map.tif")).GetRasterBand(1).DataType == gdal.GDT_Byte
    result.to_geotiff(tmp_path / "map.tif", layer="max_probability", overwrite=True)
    assert gdal.Open(str(tmp_path / "map.tif")).GetRasterBand(1).DataType == gdal.GDT_Float32
    # The category file's sidecar goes with it, so no class names are lent to the probabilities.
    assert not (tmp_path / "map.tif.aux.xml").exists()
    for layer, words in (("bogus", "layer='bogus'"), ("most_probable", "layer='most_probable'")):
        with pytest.raises(catfield.InputError, match=words):
            result.to_geotiff(tmp_path / "other.tif", layer=layer)
    kept = catfield.simulate(result.inputs, keep_realizations=False)
    with pytest.raises(catfield.InputError, match="keep_realizations"):
        kept.to_geotiff(tmp_path / "other.tif", layer="realizations")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["MAP.TIFF", "MAP.TIFF.aux.xml", "map.tif"]
    # Anything else is a folder of every output, replaced only with overwrite=True.
    result.to_geotiff(tmp_path / "maps")
    with pytest.raises(catfield.OutputError, match="overwrite=True"):
        result.to_geotiff(tmp_path / "maps")
    result.to_geotiff(tmp_path / "maps", overwrite=True)
    assert (tmp_path / "maps" / "OPCON.tif").is_file()


def test_points_keep_the_codes_and_categories_of_a_raster_of_the_same_classes(tmp_path):
    if shutil.which("gdal_translate") is None:
        pytest.skip("gdal_translate (gdal-bin) is not installed")
    # "12" < "30" < "4" as text: only code order gives the raster's categories.
    (tmp_path / "codes.asc").write_text("ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value 0\n"
                                        "4 12 30 0\n30 0 4 12\n")
    subprocess.run(["gdal_translate", "-q", "-ot", "Int32", str(tmp_path / "codes.asc"), str(tmp_path / "codes.tif")],
                   check=True)
    # The same classes written as a spreadsheet may: reals, signs, exponents, and gaps where the raster has none.
    (tmp_path / "points.csv").write_text("X,Y,class\n5,15,4.0\n15,15,12\n25,15,3e1\n35,15,NaN\n"
                                         "5,5,30.0\n15,5,NA\n16,6,\n25,5,+4\n35,5,12.0\n")
    raster = catfield.read_raster(tmp_path / "codes.tif")
    points = catfield.read_points(tmp_path / "points.csv", "class", like=tmp_path / "codes.tif")
    assert [code for code, _, _ in raster.georef.classes] == [4, 12, 30]
    assert points.georef.classes == raster.georef.classes
    assert np.array_equal(points.samples, raster.samples) and np.array_equal(points.mask, raster.mask)
    assert "6 read" in points.summary and "3 without a class value (left out)" in points.summary, points.summary

    (tmp_path / "fraction.csv").write_text("X,Y,class\n5,15,4\n15,15,2.5\n")
    with pytest.raises(ValueError) as raised:
        catfield.read_points(tmp_path / "fraction.csv", "class", like=tmp_path / "codes.tif")
    assert 'fraction.csv, line 3: the field "class" holds "2.5", not a class code' in str(raised.value), \
        str(raised.value)


def test_report_writes_the_page_and_images_of_the_tools_report(program, tools, gis_data, tmp_path):
    inputs, result = _georeferenced_run(gis_data)
    run = tmp_path / "run"
    inputs.write(run)
    subprocess.run([program], cwd=run, check=True, capture_output=True)
    subprocess.run([tools, "report", "."], cwd=run, check=True, capture_output=True)
    by_tools = (run / "report.html").read_bytes()
    assert b'src="report/' in by_tools

    catfield.report(inputs, result, tmp_path / "package" / "report.html")
    assert (tmp_path / "package" / "report.html").read_bytes() == by_tools
    assert folder_bytes(tmp_path / "package" / "report") == folder_bytes(run / "report")
    # Another name: the images in the folder of that name, which the page names them by.
    catfield.report(inputs, result, tmp_path / "package" / "soil map.html")
    assert (tmp_path / "package" / "soil map.html").read_bytes() == by_tools.replace(b'src="report/',
                                                                                     b'src="soil map/')
    assert folder_bytes(tmp_path / "package" / "soil map") == folder_bytes(run / "report")
    with pytest.raises(catfield.OutputError, match="overwrite=True"):
        catfield.report(inputs, result, tmp_path / "package" / "report.html")
    catfield.report(inputs, result, tmp_path / "package" / "report.html", overwrite=True)
    assert sorted(p.name for p in (tmp_path / "package").iterdir()) == ["report", "report.html", "soil map",
                                                                        "soil map.html"]
    with pytest.raises(catfield.InputError, match="keep_realizations"):
        catfield.report(inputs, catfield.simulate(inputs, keep_realizations=False), tmp_path / "other.html")
    with pytest.raises(catfield.InputError, match=".html"):
        catfield.report(inputs, result, tmp_path / "other.txt")
    assert not (tmp_path / "other.html").exists() and not (tmp_path / "other").exists()
