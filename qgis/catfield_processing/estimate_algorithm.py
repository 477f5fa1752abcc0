"""catfield:estimate: the transition tables and mean lengths of the samples, as tables and as PARAMETERS.TXT."""

import os
import re
import shutil

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsProcessingParameterEnum, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterString, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from . import backend, rasters, samples
from .simulate_algorithm import add_run_parameters, estimate_arguments, programs

MODELS = ["auto", "empirical", "markov"]
_MEAN_LENGTH = re.compile(r"(\d+)=([-+0-9.eE]+|nan|inf) \(([^)]*)\)")


def transition_records(parameter_text):
    """(lag, from, to, probability) of every matrix of a PARAMETERS.TXT that catfield-tools wrote."""
    lines = parameter_text.splitlines()
    categories = int(lines[0].split()[0])
    values = " ".join(lines[4:]).replace(",", " ").split()
    width = 1 + categories * categories
    records = []
    for start in range(0, len(values) - width + 1, width):
        lag, matrix = int(values[start]), values[start + 1:start + width]
        for index, value in enumerate(matrix):
            records.append((lag, index // categories + 1, index % categories + 1, float(value)))
    return records


def mean_lengths(report):
    """(category, length, source) of the mean-lengths line that transitions writes on its standard error."""
    line = next((line for line in report.splitlines() if line.startswith("mean lengths")), "")
    return [(int(k), float(length), source) for k, length, source in _MEAN_LENGTH.findall(line)]


def _fields(*columns):
    fields = QgsFields()
    for name, kind in columns:
        fields.append(QgsField(name, kind))
    return fields


class EstimateAlgorithm(QgsProcessingAlgorithm):
    def name(self):
        return "estimate"

    def displayName(self):
        return "Estimate transition probabilities"

    def shortHelpString(self):
        return ("Estimates the transition probabilities by lag and the mean lengths of the classes from the "
                "samples, as catfield-tools transitions does, and writes them as tables and as the PARAMETERS.TXT "
                "of a catfield run.")

    def createInstance(self):
        return EstimateAlgorithm()

    def initAlgorithm(self, config=None):
        samples.add_sample_parameters(self)
        add_run_parameters(self)
        self.addParameter(QgsProcessingParameterNumber(
            "MAX_LAG", "Largest lag (default: the largest lag of the search radius)", optional=True, minValue=1))
        self.addParameter(QgsProcessingParameterEnum("MODEL", "Model", options=MODELS, defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "MIN_PAIRS", "Pairs at which data and model weigh the same (auto)", defaultValue=30, minValue=1))
        self.addParameter(QgsProcessingParameterString(
            "MEAN_LENGTHS", "Mean lengths in cells, as CATEGORY=LENGTH ...", optional=True))
        self.addParameter(QgsProcessingParameterString(
            "PROPORTIONS", "Proportions, as CATEGORY=SHARE ...", optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "DECLUSTER", "Decluster the proportions in blocks of this many cells a side", optional=True, minValue=1))
        self.addParameter(QgsProcessingParameterFeatureSink("TRANSITIONS", "Transition probabilities"))
        self.addParameter(QgsProcessingParameterFeatureSink("MEAN_LENGTHS_OUTPUT", "Mean lengths"))
        self.addParameter(QgsProcessingParameterFileDestination(
            "PARAMETERS", "PARAMETERS.TXT", fileFilter="Text files (*.txt *.TXT)"))

    def processAlgorithm(self, parameters, context, feedback):
        try:
            return self._estimate(parameters, context, feedback)
        except backend.CatfieldError as error:
            raise QgsProcessingException(str(error))
        except backend.RunCanceled:
            raise QgsProcessingException("The estimate was canceled; no output was written.")

    def _options(self, parameters, context):
        options = ["--model", MODELS[self.parameterAsEnum(parameters, "MODEL", context)],
                   "--min-pairs", str(self.parameterAsInt(parameters, "MIN_PAIRS", context))]
        if parameters.get("MAX_LAG") is not None:
            options += ["--max-lag", str(self.parameterAsInt(parameters, "MAX_LAG", context))]
        if parameters.get("DECLUSTER") is not None:
            options += ["--decluster", str(self.parameterAsInt(parameters, "DECLUSTER", context))]
        for name, option in (("MEAN_LENGTHS", "--mean-length"), ("PROPORTIONS", "--proportions")):
            for item in self.parameterAsString(parameters, name, context).split():
                options += [option, item]
        return options

    def _estimate(self, parameters, context, feedback):
        found = programs()
        destination = self.parameterAsFileOutput(parameters, "PARAMETERS", context)
        with backend.RunFolder() as run:
            template = samples.import_samples(self, parameters, context, feedback, found, run)
            written = os.path.join(run, "PARAMETERS.TXT")
            _, report = backend.tools(found, [*estimate_arguments(self, parameters, context, run, template),
                                              *self._options(parameters, context), "--write-parameters", written],
                                      run, feedback)
            with open(written, encoding="ascii") as file:
                records = transition_records(file.read())
            names = rasters.category_names(rasters.read_classes(run))
            lengths = mean_lengths(report)
            folder = os.path.dirname(os.path.abspath(destination))
            os.makedirs(folder, exist_ok=True)
            temporary = os.path.join(folder, f".catfield-unfinished-{os.getpid()}-{os.path.basename(destination)}")
            shutil.copyfile(written, temporary)
            os.replace(temporary, destination)

        transitions, transitions_id = self.parameterAsSink(
            parameters, "TRANSITIONS", context,
            _fields(("lag", QVariant.Int), ("from", QVariant.Int), ("from_name", QVariant.String),
                    ("to", QVariant.Int), ("to_name", QVariant.String), ("probability", QVariant.Double)),
            QgsWkbTypes.NoGeometry)
        for lag, row, column, probability in records:
            feature = QgsFeature()
            feature.setAttributes([lag, row, names[row - 1], column, names[column - 1], probability])
            transitions.addFeature(feature, QgsFeatureSink.FastInsert)
        lengths_sink, lengths_id = self.parameterAsSink(
            parameters, "MEAN_LENGTHS_OUTPUT", context,
            _fields(("category", QVariant.Int), ("name", QVariant.String), ("mean_length", QVariant.Double),
                    ("source", QVariant.String)),
            QgsWkbTypes.NoGeometry)
        for category, length, source in lengths:
            feature = QgsFeature()
            feature.setAttributes([category, names[category - 1], length, source])
            lengths_sink.addFeature(feature, QgsFeatureSink.FastInsert)
        return {"TRANSITIONS": transitions_id, "MEAN_LENGTHS_OUTPUT": lengths_id, "PARAMETERS": destination}
